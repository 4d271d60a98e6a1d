// The take-over of a waiting install config, with every call of the launcher's run failed in
// turn (every system call the code makes and every allocation): whatever fails, no record is torn
// or lost, the install config goes only once the new launcher config is in place, no temporary
// file stays, the run ends as the judgement of every run under a fault wants it
// (LauncherUnderFaults.h), and a clean run afterwards completes the take-over.

#include "LauncherHarness.h"
#include "LauncherUnderFaults.h"
#include "PipeServerProcess.h"
#include "TestBitness.h"

#include "Wrenmail.Pipes.h"

#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using launchertest::InstallConfigPath;
using launchertest::InstallDir;
using launchertest::LauncherConfigPath;
using wrenfault::TFault;
using wrenfault::TLauncherRun;

const std::wstring kCommandLine = L"Wrenstart.exe DIAG";

std::optional<std::string> Bytes(const std::wstring& path) {
    std::ifstream file{std::filesystem::path(path), std::ios::binary};
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void Write(const std::wstring& path, const std::string& bytes) {
    std::ofstream{std::filesystem::path(path), std::ios::binary} << bytes;
}

// One take-over: the launcher config with its history and the install config that waits.
struct TTakeOver {
    const char* title;
    std::string launcherConfig;
    std::string installConfig;
};

void PrintTo(const TTakeOver& row, std::ostream* out) {
    *out << row.title;
}

class TakeOverUnderFaults : public ::testing::TestWithParam<TTakeOver> {
  protected:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(InstallDir()), ignored);
        for (const wchar_t* version : {L"1.0.0", L"2.0.0"}) {
            const std::filesystem::path client(launchertest::ClientPath(version));
            std::filesystem::create_directories(client.parent_path());
            std::filesystem::copy_file(
                std::filesystem::path(launchertest::FromBuildPath(WREN_SIGNED_CLIENT)), client);
        }
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        records_ = std::wstring(temp) + L"take-over-clients-" +
                   std::to_wstring(GetCurrentProcessId()) + L".txt";
        SetEnvironmentVariableW(L"WREN_SAMPLE_CLIENT_RECORD", records_.c_str());
    }
    void TearDown() override {
        // The folder must go: the record tests that follow in this process start from none.
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(InstallDir()), error);
        EXPECT_FALSE(error) << "the install folder stays: " << error.message();
        DeleteFileW(records_.c_str());
    }

    // The records as the row has them, and nothing else beside the clients.
    void WriteRecords() const {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(InstallDir()))) {
            if (entry.path().filename() != L"Main") {
                std::filesystem::remove_all(entry.path());
            }
        }
        Write(LauncherConfigPath(), GetParam().launcherConfig);
        Write(InstallConfigPath(), GetParam().installConfig);
    }

    // A run, and the end of the client it started (its program is in the folder).
    TLauncherRun Run(TFault fault) {
        TLauncherRun run = wrenfault::RunLauncherUnderFault(kCommandLine, fault, pipe_);
        wrenfault::WaitForStartedProcesses(run);
        return run;
    }

    // The records after a run: the launcher config is the old one or the whole new one; the
    // install config is gone only when the new one is in place, else it is as it was; nothing
    // else is in the folder.
    ::testing::AssertionResult RecordsWhole(const std::string& newConfig) const {
        const std::optional<std::string> launcher = Bytes(LauncherConfigPath());
        const std::optional<std::string> install = Bytes(InstallConfigPath());
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        bool whole = true;
        if (launcher != GetParam().launcherConfig && launcher != newConfig) {
            whole = false;
            failure << "\n  the launcher config is neither the old nor the new one: "
                    << (launcher ? *launcher : "(none)");
        }
        if (launcher == GetParam().launcherConfig && install != GetParam().installConfig) {
            whole = false;
            failure << "\n  the install config changed although the take-over did not happen: "
                    << (install ? *install : "(none)");
        }
        if (install && install != GetParam().installConfig) {
            whole = false;
            failure << "\n  the install config changed: " << *install;
        }
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(InstallDir()))) {
            const std::wstring name = entry.path().filename().wstring();
            if (name != L"Main" && name != wrentest::kLauncherConfig &&
                name != wrentest::kInstallConfig) {
                whole = false;
                failure << "\n  left in the folder: " << wren::Utf8(name);
            }
        }
        return whole ? ::testing::AssertionSuccess() : failure;
    }

    wrentest::TPipeServerProcess pipe_{L"answers", DiagnosticPipePath};
    std::wstring records_;
};

TEST_P(TakeOverUnderFaults, LosesNothingWhicheverCallFails) {
    std::optional<std::string> newConfig;
    int completedLater = 0;
    const TLauncherRun clean = wrenfault::SweepCalls(
        kCommandLine, pipe_, [this] { WriteRecords(); },
        [&](const TLauncherRun& run) {
            if (run.fault.at == 0) {
                // What the take-over makes: the run that every other run is held to.
                ASSERT_TRUE(run.startedProcess);
                newConfig = Bytes(LauncherConfigPath());
                ASSERT_TRUE(newConfig && *newConfig != GetParam().launcherConfig);
                ASSERT_FALSE(Bytes(InstallConfigPath()));
                return;
            }
            EXPECT_TRUE(RecordsWhole(*newConfig)) << run.Describe();
            if (Bytes(InstallConfigPath()) || !run.startedProcess) {
                // A later start completes what this one left.
                const TLauncherRun next = Run({});
                EXPECT_TRUE(next.startedProcess && Bytes(LauncherConfigPath()) == newConfig &&
                            !Bytes(InstallConfigPath()))
                    << "the clean run after " << run.Describe()
                    << " did not complete the take-over";
                ++completedLater;
            }
        });
    std::cout << "[take-over] " << GetParam().title << ": " << clean.calls.size()
              << " calls failed in turn; " << completedLater
              << " runs left the take-over or the start to the next run\n";
}

INSTANTIATE_TEST_SUITE_P(Records, TakeOverUnderFaults,
                         ::testing::Values(TTakeOver{
                             "an upgrade over a launcher config with history",
                             "<Main><Current version=\"1.0.0\" bitness=\"" +
                                 wren::Utf8(wrentest::kBitness) +
                                 "\"/><Old version=\"0.9.0\" bitness=\"" +
                                 wren::Utf8(wrentest::kBitness) + "\"/></Main>",
                             "<Main><Current version=\"2.0.0\" bitness=\"" +
                                 wren::Utf8(wrentest::kBitness) + "\"/></Main>"}),
                         [](const auto& info) {
                             std::string name = info.param.title;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
