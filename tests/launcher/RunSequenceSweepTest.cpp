// The launcher's run sequence with every call failed in turn (every system call it makes, every
// function it binds by name and every allocation): a first copy that waits for running clients
// while none runs, and a second copy. Whatever fails, the run ends as the judgement of every run
// under a fault wants it (LauncherUnderFaults.h: one line that says why unless it started the
// client, the error put in named, the instance mutex released, nothing left behind), and a
// process probe that cannot run never counts as a running client: the wait ends.

#include "LauncherHarness.h"
#include "LauncherUnderFaults.h"
#include "PipeServerProcess.h"
#include "TestBitness.h"

#include "Wrenmail.Pipes.h"
#include "wren/Utf8.h"
#include "fLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using wrenfault::TLauncherRun;

struct TRunCase {
    const char* title;
    std::wstring commandLine;
    bool secondCopy; // another launcher holds the instance mutex
};

void PrintTo(const TRunCase& row, std::ostream* out) {
    *out << row.title;
}

class RunSequenceUnderFaults : public ::testing::TestWithParam<TRunCase> {
  protected:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(launchertest::InstallDir()), ignored);
        const std::filesystem::path client(launchertest::ClientPath(L"1.0.0"));
        std::filesystem::create_directories(client.parent_path());
        std::filesystem::copy_file(
            std::filesystem::path(launchertest::FromBuildPath(WREN_SIGNED_CLIENT)), client);
        std::ofstream{std::filesystem::path(launchertest::LauncherConfigPath()), std::ios::binary}
            << "<Main><Current version=\"1.0.0\" bitness=\"" << wren::Utf8(wrentest::kBitness)
            << "\"/></Main>";
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        records_ = std::wstring(temp) + L"run-sequence-clients-" +
                   std::to_wstring(GetCurrentProcessId()) + L".txt";
        SetEnvironmentVariableW(L"WREN_SAMPLE_CLIENT_RECORD", records_.c_str());
        if (GetParam().secondCopy) {
            otherLauncher_.reset(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
            ASSERT_TRUE(otherLauncher_) << "the instance mutex could not be held";
        }
    }
    void TearDown() override {
        otherLauncher_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(launchertest::InstallDir()), ignored);
        DeleteFileW(records_.c_str());
    }

    std::wstring records_;
    wren::UniqueHandle otherLauncher_;
};

TEST_P(RunSequenceUnderFaults, EndsSoundlyWhicheverCallFails) {
    const TRunCase& row = GetParam();
    wrentest::TPipeServerProcess pipe(L"answers", DiagnosticPipePath);
    const TLauncherRun clean = wrenfault::SweepCalls(
        row.commandLine, pipe, [] {},
        [&](const TLauncherRun& run) {
            if (run.fault.at == 0) {
                ASSERT_TRUE(run.startedProcess) << "the clean run started no client";
            }
            for (const std::wstring& line : run.lines) {
                // No client runs: a probe that fails must not have the launcher wait.
                EXPECT_FALSE(line.starts_with(L"Process ")) << run.Describe();
            }
            // The second copy's mutex is someone else's: the run must not have closed it.
            if (row.secondCopy) {
                EXPECT_TRUE(launchertest::MutexExists()) << run.Describe();
            }
        });
    std::cout << "[run sequence] " << row.title << ": " << clean.calls.size()
              << " calls failed in turn\n";
}

TEST_P(RunSequenceUnderFaults, EndsSoundlyWhicheverBindingFails) {
    const std::string test =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    wrenfault::SweepBindings(test, GetParam().commandLine, [] {});
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, RunSequenceUnderFaults,
    ::testing::Values(TRunCase{"a first copy that waits while no client runs",
                               L"Wrenstart.exe DIAG -waitfinish \"an argument\"", false},
                      TRunCase{"a second copy while another launcher holds the mutex",
                               L"Wrenstart.exe DIAG \"an argument\"", true}),
    [](const auto& info) {
        std::string name = info.param.title;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
