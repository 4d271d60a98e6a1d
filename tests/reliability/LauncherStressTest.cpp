// The real Wrenstart.exe under concurrency and faults: many launchers at once, launchers killed
// in the middle of a record rewrite, records that cannot be written, and diagnostic pipe servers
// that misbehave. WREN_RELIABILITY_REPEAT sets the number of repetitions (the test command runs
// a few; ./scripts/reliability.sh long runs many).
#include "CrowdJobs.h"
#include "CrowdReport.h"
#include "LauncherHarness.h"
#include "MisbehavingPipe.h"
#include "Patience.h"
#include "ReliabilitySupport.h"
#include "wren/Utf8.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace launchertest;
using reliability::CrowdLauncher;
using reliability::CrowdVerdict;
using reliability::JudgeCrowd;
using reliability::ReadRecord;
using reliability::Repetitions;
using reliability::TRecord;
using namespace std::chrono_literals;

using wrentest::kHangBound;

std::size_t Count(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::size_t CountStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::wstring& l) { return l.starts_with(prefix); }));
}

void WriteText(const std::wstring& path, const std::string& text) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

// Files that a rewrite left behind in the install folder (its temporary files).
std::vector<std::wstring> Leftovers() {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(InstallDir())) {
        const std::wstring name = entry.path().filename().wstring();
        if (entry.is_regular_file() && name != L"config64.xml" && name != L"Install_config64.xml") {
            names.push_back(name);
        }
    }
    return names;
}

class LauncherStress : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        CoInitialize(nullptr);
        InstallClient(FromBuildPath(WREN_SIGNED_CLIENT), L"1.0.0");
    }
    void TearDown() override {
        CoUninitialize();
        LauncherTest::TearDown();
    }

    void ClearLines() {
        pipe_->Clear();
        arrivals_.Clear();
    }

    // Ends a crowd round: its clients, their records and the blockers go.
    void EndRound() {
        EndProcessesNamed(L"Wrenmail64.exe");
        std::filesystem::remove(std::filesystem::path(recordPath_));
        blockers_.clear();
        ResetEvent(blockerEventHandle_.get());
    }

    // Starts `count` launchers suspended and lets them all go at once; launcher i has the
    // argument "n<i>" last and runs in job i of jobs_, which its client joins when it is
    // created.
    std::vector<Process> StartTogether(std::size_t count, const std::wstring& arguments) {
        std::vector<Process> launchers;
        jobs_.reset();
        jobs_.emplace();
        for (std::size_t i = 0; i < count; ++i) {
            launchers.push_back(StartLauncher(Quoted(WrenstartPath()) + L" " + arguments + L" n" +
                                                  std::to_wstring(i),
                                              CREATE_SUSPENDED));
            jobs_->Add(launchers.back().Handle());
        }
        for (const Process& launcher : launchers) {
            launcher.Resume();
        }
        return launchers;
    }

    void WaitForLine(const std::wstring& line) {
        WaitUntil([&] { return Count(PipeLines(), line) > 0; });
        ASSERT_GT(Count(PipeLines(), line), 0u) << "never logged";
    }

    // Judges the round's crowd, fails on any loss that is not the launcher's own bound, and
    // returns the verdict for the totals.
    CrowdVerdict Judge(const std::vector<CrowdLauncher>& crowd) {
        const CrowdVerdict verdict = JudgeCrowd(crowd, arrivals_.All());
        EXPECT_FALSE(verdict.Faulty())
            << verdict.lost << " lines lost, " << verdict.lostStarts << " starts lost:\n"
            << verdict.report;
        if (!verdict.Faulty() && verdict.yieldedToBound > 0) {
            std::cout << "[concurrency] " << verdict.yieldedToBound
                      << " lines yielded to the launcher's 5 s bound:\n"
                      << verdict.report;
        }
        return verdict;
    }

    // Whether the client of the launcher with argument `name` ("n7") recorded its start.
    static bool Recorded(const std::vector<std::wstring>& records, const std::wstring& name) {
        return std::any_of(records.begin(), records.end(),
                           [&](const std::wstring& r) { return r.ends_with(L" " + name); });
    }

    std::optional<reliability::CrowdJobs> jobs_; // of the last crowd, one job per launcher
};

const std::wstring kWaitLine = L"Process Wrenmail64.exe exists. Waiting to it's termination";

// A first copy waits for a running client; twenty launchers started together meanwhile are all
// second copies, and each starts a client with its own arguments. Every launcher's lines reach
// the pipe server, unless the launcher's own 5 s bound gave one up on a starved machine: that
// is counted and reported. Any other lost line, and any lost start, fails with a report of the
// pipe's lines and of what each launcher concerned did.
TEST_F(LauncherStress, TwentyLaunchersJoinAFirstCopyHeldInTheWait) {
    const int repetitions = Repetitions(2);
    const std::wstring exe = ClientPath(L"1.0.0");
    int yielded = 0;
    for (int round = 0; round < repetitions; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteLauncherConfig(L"1.0.0", L"64");
        ClearLines();
        StartBlockingClient(L"Wrenmail64.exe");
        Process first = StartLauncher(Quoted(WrenstartPath()) + L" DIAG -waitfinish first");
        WaitForLine(kWaitLine);
        ASSERT_TRUE(MutexExists());

        std::vector<Process> crowd = StartTogether(20, L"DIAG crowd");
        for (const Process& launcher : crowd) {
            ASSERT_TRUE(launcher.WaitEnded(kHangBound)) << "a second copy hung";
            EXPECT_EQ(launcher.ExitCode(), 0u);
        }
        EXPECT_TRUE(first.Running()) << "the first copy still waits";
        std::vector<std::wstring> records = ClientRecords(20, kHangBound);
        for (int i = 0; i < 20; ++i) {
            const std::wstring argument = L" DIAG crowd n" + std::to_wstring(i);
            EXPECT_LE(std::count_if(records.begin(), records.end(),
                                    [&](const std::wstring& r) { return r.ends_with(argument); }),
                      1)
                << "launcher " << i << " started one client at most";
        }

        ReleaseBlockers();
        ASSERT_TRUE(first.WaitEnded(kHangBound));
        EXPECT_EQ(first.ExitCode(), 0u);
        records = ClientRecords(21, kHangBound);
        std::vector<CrowdLauncher> judged;
        for (int i = 0; i < 20; ++i) {
            const std::wstring name = L"n" + std::to_wstring(i);
            judged.push_back({name, crowd[i].Handle(), jobs_->Describe(i),
                              Concat(FoundConfigLines(),
                                     {L"Second copy", L"Starting Wrenmail64.exe with Command line "
                                                      L"-- " +
                                                          exe + L"  DIAG crowd " + name}),
                              Recorded(records, L"crowd " + name)});
        }
        judged.push_back({L"first", first.Handle(), "",
                          Concat(FoundConfigLines(),
                                 {L"Starting Wrenmail at :" + exe + L"  DIAG -waitfinish first"}),
                          Recorded(records, L"-waitfinish first")});
        yielded += Judge(judged).yieldedToBound;
        EXPECT_LE(CountStartingWith(PipeLines(), L"Starting Wrenmail at :"), 1u)
            << "one first copy";
        EndRound();
    }
    std::cout << "[concurrency] held first copy + 20 together: " << repetitions << " rounds, "
              << yielded << " lines yielded to the launcher's 5 s bound\n";
}

// Twenty launchers started together, all asking to wait while a client runs: exactly one of them
// becomes the first copy (and waits); the others are second copies. Each starts its client once
// the running one ends; lines and starts are judged as in the test above.
TEST_F(LauncherStress, TwentyLaunchersRaceForTheFirstCopy) {
    const int repetitions = Repetitions(2);
    const std::wstring exe = ClientPath(L"1.0.0");
    int yielded = 0;
    for (int round = 0; round < repetitions; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteLauncherConfig(L"1.0.0", L"64");
        ClearLines();
        StartBlockingClient(L"Wrenmail64.exe");
        std::vector<Process> crowd = StartTogether(20, L"DIAG -waitfinish race");
        // Every launcher but the first copy ends by itself.
        auto running = [&] {
            return static_cast<std::size_t>(std::count_if(
                crowd.begin(), crowd.end(), [](const Process& p) { return p.Running(); }));
        };
        WaitUntil([&] { return running() <= 1; });
        std::vector<std::size_t> firstCopies;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            if (crowd[i].Running()) {
                firstCopies.push_back(i);
            }
        }
        EXPECT_EQ(firstCopies.size(), 1u) << "exactly one first copy waits";
        ReleaseBlockers();
        for (const Process& launcher : crowd) {
            ASSERT_TRUE(launcher.WaitEnded(kHangBound));
            EXPECT_EQ(launcher.ExitCode(), 0u);
        }
        const std::vector<std::wstring> records = ClientRecords(20, kHangBound);
        std::vector<CrowdLauncher> judged;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            const std::wstring name = L"n" + std::to_wstring(i);
            const std::wstring args = L"  DIAG -waitfinish race " + name;
            const bool isFirst =
                std::find(firstCopies.begin(), firstCopies.end(), i) != firstCopies.end();
            std::vector<std::wstring> expected =
                isFirst ? Concat(FoundConfigLines(), {L"Starting Wrenmail at :" + exe + args})
                        : Concat(FoundConfigLines(),
                                 {L"Second copy",
                                  L"Starting Wrenmail64.exe with Command line -- " + exe + args});
            judged.push_back({(isFirst ? L"first copy " : L"") + name, crowd[i].Handle(),
                              jobs_->Describe(i), std::move(expected),
                              Recorded(records, L"race " + name)});
        }
        yielded += Judge(judged).yieldedToBound;
        EXPECT_LE(CountStartingWith(PipeLines(), L"Starting Wrenmail at :"), 1u);
        EndRound();
    }
    std::cout << "[concurrency] 20 racing: " << repetitions << " rounds, " << yielded
              << " lines yielded to the launcher's 5 s bound\n";
}

// Two launchers with arguments (links the user clicked) take over the same install config at
// once: each starts its client without a failure line, and the launcher config parses and names
// the new version with the old one in its history. One of them may find the install config gone
// when it comes to read it: the other has merged it already.
TEST_F(LauncherStress, TwoLaunchersTakeOverOneInstallConfig) {
    const int repetitions = Repetitions(5);
    for (int round = 0; round < repetitions; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteLauncherConfig(L"1.0.0", L"64");
        WriteInstallConfig(L"2.0.0", L"64");
        InstallClient(FromBuildPath(WREN_SIGNED_CLIENT), L"2.0.0");
        ClearLines();
        std::vector<Process> pair = StartTogether(2, L"DIAG link");
        for (const Process& launcher : pair) {
            ASSERT_TRUE(launcher.WaitEnded(kHangBound));
            EXPECT_EQ(launcher.ExitCode(), 0u);
        }
        const std::optional<TRecord> record = ReadRecord(LauncherConfigPath());
        ASSERT_TRUE(record.has_value()) << "the launcher config no longer reads";
        EXPECT_EQ(record->version, L"2.0.0");
        EXPECT_EQ(record->bitness, L"64");
        // When both read the old record before either wrote, the second rewrite finds 2.0.0
        // current already; it must not move 2.0.0 into its own history.
        const std::vector<std::pair<std::wstring, std::wstring>> history = {{L"1.0.0", L"64"}};
        EXPECT_EQ(record->history, history);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(InstallConfigPath())));
        EXPECT_TRUE(Leftovers().empty());
        const std::vector<std::wstring> lines = PipeLines();
        std::string log;
        for (const std::wstring& line : lines) {
            log += "  " + wren::Utf8(line) + "\n";
        }
        EXPECT_EQ(ClientRecords(2, kHangBound).size(), 2u)
            << "every launcher started its client; lines:\n"
            << log;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::wstring& line) {
                                    return line.starts_with(L"E") &&
                                           line.find(L": ") != std::wstring::npos;
                                }),
                  0)
            << "no failure line; lines:\n"
            << log;
        EndRound();
    }
    std::cout << "[concurrency] 2 with arguments taking over one install config: " << repetitions
              << " rounds\n";
}

// A launcher killed at a random moment while it rewrites a launcher config with a long history:
// the config always parses and names the old or the new version, with its history.
TEST_F(LauncherStress, KilledDuringARewriteLeavesTheOldOrTheNewRecord) {
    std::string history;
    std::vector<std::pair<std::wstring, std::wstring>> oldHistory;
    for (int i = 0; i < 5000; ++i) {
        history += "<Old version=\"0." + std::to_string(i) + "\" bitness=\"64\"/>";
        oldHistory.emplace_back(L"0." + std::to_wstring(i), L"64");
    }
    const std::string oldConfig =
        "<Main><Current version=\"1.0.0\" bitness=\"64\"/>" + history + "</Main>";
    std::vector<std::pair<std::wstring, std::wstring>> newHistory = oldHistory;
    newHistory.emplace_back(L"1.0.0", L"64");

    // How long a whole run takes, so that the kills spread over all of it.
    WriteText(LauncherConfigPath(), oldConfig);
    WriteInstallConfig(L"2.0.0", L"64");
    const auto start = std::chrono::steady_clock::now();
    RunLauncher(Quoted(WrenstartPath()));
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    const int repetitions = Repetitions(12);
    std::mt19937 random(static_cast<unsigned>(GetTickCount()));
    int sawOld = 0, sawNew = 0, leftovers = 0;
    for (int round = 0; round < repetitions; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EndProcessesNamed(L"Wrenmail64.exe");
        for (const std::wstring& name : Leftovers()) {
            std::filesystem::remove(std::filesystem::path(InstallDir() + L"\\" + name));
        }
        WriteText(LauncherConfigPath(), oldConfig);
        WriteInstallConfig(L"2.0.0", L"64");
        const auto delay = std::chrono::milliseconds(
            std::uniform_int_distribution<long long>(0, whole.count())(random));
        Process launcher = StartLauncher(Quoted(WrenstartPath()));
        std::this_thread::sleep_for(delay);
        launcher.End();

        const std::optional<TRecord> record = ReadRecord(LauncherConfigPath());
        ASSERT_TRUE(record.has_value()) << "killed after " << delay.count() << " ms: unreadable";
        if (record->version == L"1.0.0") {
            ++sawOld;
            EXPECT_EQ(record->history, oldHistory);
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(InstallConfigPath())))
                << "the install config goes only after the merge";
        } else {
            ++sawNew;
            EXPECT_EQ(record->version, L"2.0.0");
            EXPECT_EQ(record->history, newHistory);
        }
        leftovers += static_cast<int>(Leftovers().size());
    }
    std::cout << "[faults] kill during rewrite: " << repetitions << " kills over " << whole.count()
              << " ms, old record " << sawOld << ", new record " << sawNew
              << ", temporary files left " << leftovers << "\n";
}

// A launcher config that cannot be replaced: one failure line, the old record intact, the
// install config kept for the next start, nothing started.
TEST_F(LauncherStress, ReadOnlyLauncherConfigKeepsTheOldRecord) {
    const std::string oldConfig =
        R"(<Main><Current version="1.0.0" bitness="64"/><Old version="0.9.0" bitness="64"/></Main>)";
    WriteText(LauncherConfigPath(), oldConfig);
    WriteInstallConfig(L"2.0.0", L"64");
    SetFileAttributesW(LauncherConfigPath().c_str(), FILE_ATTRIBUTE_READONLY);
    const LauncherRun run = RunLauncher(Quoted(WrenstartPath()) + L" DIAG");
    SetFileAttributesW(LauncherConfigPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(SentLines(run, {L"EXMLDocError: "}, wrentest::StartsWithExpected));
    std::ifstream file(std::filesystem::path(LauncherConfigPath()), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
              oldConfig);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(InstallConfigPath())));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
}

TEST_F(LauncherStress, ReadOnlyInstallFolderKeepsTheOldRecord) {
    const std::string oldConfig = R"(<Main><Current version="1.0.0" bitness="64"/></Main>)";
    WriteText(LauncherConfigPath(), oldConfig);
    WriteInstallConfig(L"2.0.0", L"64");
    const std::wstring probe = InstallDir() + L"\\probe.txt";
    SetFileAttributesW(InstallDir().c_str(), FILE_ATTRIBUTE_READONLY);
    const bool writable = wren::UniqueHandle(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr,
                                                         CREATE_NEW, 0, nullptr))
                              .valid();
    DeleteFileW(probe.c_str());
    LauncherRun run;
    if (!writable) {
        run = RunLauncher(Quoted(WrenstartPath()) + L" DIAG");
    }
    SetFileAttributesW(InstallDir().c_str(), FILE_ATTRIBUTE_DIRECTORY);
    if (writable) {
        GTEST_SKIP() << "a read-only folder stays writable here (Wine keeps the attribute apart "
                        "from the permissions, and the tests run as root)";
    }
    EXPECT_TRUE(SentLines(run, {L"EXMLDocError: "}, wrentest::StartsWithExpected));
    const std::optional<TRecord> record = ReadRecord(LauncherConfigPath());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, L"1.0.0");
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
}

struct TPipeCase {
    const char* title;
    reliability::TMisbehavingPipe::Mode mode;
};

class MisbehavingPipe : public LauncherStress, public ::testing::WithParamInterface<TPipeCase> {};

TEST_P(MisbehavingPipe, TheLauncherStillStartsTheClientAndEnds) {
    WriteLauncherConfig(L"1.0.0", L"64");
    pipe_.reset(); // the misbehaving server takes the pipe's name
    const reliability::TMisbehavingPipe server(GetParam().mode);
    const auto start = std::chrono::steady_clock::now();
    Process launcher = StartLauncher(Quoted(WrenstartPath()) + L" DIAG pipe-test");
    // The bound on a send is 5 s and later sends fail at once: a minute is reached only by a
    // launcher that hangs on its log.
    const bool ended = launcher.WaitEnded(60s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(ended) << "the launcher hung on its log channel";
    if (ended) {
        EXPECT_EQ(launcher.ExitCode(), 0u);
    }
    launcher.End();
    EXPECT_EQ(ClientRecords(1, kHangBound).size(), 1u) << "the client was started";
    EXPECT_GT(server.Requests(), 0) << "the launcher logged to the pipe";
    std::cout << "[faults] pipe server that " << GetParam().title << ": launcher took "
              << took.count() << " ms, " << server.Requests() << " lines\n";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MisbehavingPipe,
    ::testing::Values(TPipeCase{"never answers", reliability::TMisbehavingPipe::Mode::NeverAnswers},
                      TPipeCase{"answers slowly",
                                reliability::TMisbehavingPipe::Mode::AnswersSlowly},
                      TPipeCase{"answers more than 4 bytes",
                                reliability::TMisbehavingPipe::Mode::AnswersTooMuch}),
    [](const auto& info) {
        std::string name = info.param.title;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
