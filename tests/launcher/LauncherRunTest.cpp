// The launcher end to end: the real Wrenstart.exe started as a process, a signed sample client
// installed in the per-user layout, the log lines read at the diagnostic pipe and the command
// line that the client received read from its record.

#include "LauncherHarness.h"
#include "Patience.h"
#include "WholeOutput.h"

#include "DebugHarness.h"

#include "Errors.h"
#include "fLauncher.h"

#include "wren/SystemError.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace launchertest;

namespace {

// The build passes this path in as a macro holding a Linux path, so it goes through FromBuildPath
// before any Windows call can use it.
std::wstring SignedClient() {
    return FromBuildPath(WREN_SIGNED_CLIENT);
}
std::wstring SignedNotAProgram() {
    return FromBuildPath(WREN_SIGNED_NOT_A_PROGRAM);
}
// Taken from beside the test program. It serves as the client that the launcher must refuse, and
// as a plain program for RunCommandAndWait, which starts it although it is unsigned.
std::wstring UnsignedClient() {
    return BinDir() + L"\\wrensampleclient.exe";
}

// Drops every trailing character up to and including the blank (0x20), so tabs, line ends and
// other controls go too. It mirrors the trimming at the client's start: a quoted path followed by
// L" " is recorded ending at its closing quote.
std::wstring TrimRight(std::wstring text) {
    while (!text.empty() && text.back() <= L' ') {
        text.pop_back();
    }
    return text;
}

// With start position 0, rfind can match only at the beginning of the line, so a prefix that
// occurs later in a line does not count.
std::size_t CountStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

// Compared character by character with what the launcher sends, so the wording must stay exactly
// as the launcher writes it, spelling included.
const std::wstring kWaitLine =
    L"Process " + wrentest::kClientExe + L" exists. Waiting to it's termination";

// GoogleTest accepts only ASCII letters, digits and underscores in a parameter's name, so "DIAG in
// small letters" becomes "DIAG_in_small_letters". Names within one table must still differ after
// this replacement, because duplicate test names are rejected. The cast matters because isalnum is
// undefined for negative char values.
std::string Name(std::string text) {
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The launcher's command line and what the client receives.

struct CommandLineCase {
    const char* name;
    // The complete line handed to the process. It need not begin with a program item: some rows
    // leave that out to show that the first item is dropped whatever it is.
    std::wstring launcherCommandLine;
    bool diagnostic;   // log lines expected at the pipe
    std::wstring args; // what follows the quoted client path (before the start trims it)
};

// In these rows args is one blank followed by whatever stands after the program item, separators
// included. For `Wrenstart.exe DIAG x` the tail is ` DIAG x`, which gives two blanks before DIAG;
// two blanks in the original give three, and a tab gives a blank and a tab. A tail made of
// separators alone leaves just the one blank. The program item ends at the first separator outside
// quotes, so an unclosed quote swallows the whole line and DIAG is not seen as an argument.
const CommandLineCase kCommandLineCases[] = {
    {"no arguments", L"Wrenstart.exe", false, L" "},
    {"no arguments, diagnostic lines absent", L"\"C:\\Wren start\\Wrenstart.exe\"", false, L" "},
    {"argument after one blank", L"Wrenstart.exe DIAG \"some argument\"", true,
     L"  DIAG \"some argument\""},
    {"quoted program item with blanks", L"\"C:\\Program Files\\Wren start.exe\" DIAG x", true,
     L"  DIAG x"},
    {"quoted section inside the program item", L"C:\\Pro\"gram Fi\"les\\Wrenstart.exe DIAG", true,
     L"  DIAG"},
    {"leading blanks and empty quote pairs", L"  \"\" \"\"Wrenstart.exe  DIAG", true, L"   DIAG"},
    {"tab after the program item reaches the client", L"Wrenstart.exe\tDIAG", true, L" \tDIAG"},
    {"unclosed quote makes the whole line the program", L"\"Wrenstart.exe DIAG x", false, L" "},
    {"separators only after the program item", L"Wrenstart.exe \t  ", false, L" "},
    {"program item left out loses the first item", L"DIAG -x", false, L"  -x"},
    {"program item left out, DIAG second", L"-x DIAG", true, L"  DIAG"},
    {"DIAG in small letters", L"Wrenstart.exe diag", true, L"  diag"},
    {"DIAG in mixed case and quotes", L"Wrenstart.exe \"dIaG\" y", true, L"  \"dIaG\" y"},
    {"DIAG quoted in pieces", L"Wrenstart.exe D\"IA\"G", true, L"  D\"IA\"G"},
    {"slash DIAG is no diagnostic switch", L"Wrenstart.exe /DIAG", false, L"  /DIAG"},
    {"dash DIAG is no diagnostic switch", L"Wrenstart.exe -DIAG", false, L"  -DIAG"},
    {"DIAG must be the whole argument", L"Wrenstart.exe DIAGNOSE", false, L"  DIAGNOSE"},
    {"non-ASCII letters are not folded", L"Wrenstart.exe D\u0130AG", false, L"  D\u0130AG"},
};

// Shown in test names and failures by its name only.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherCommandLine : public LauncherTest,
                            public ::testing::WithParamInterface<CommandLineCase> {};

// Checks the same tail in two forms. The client's record is compared after trimming, while the log
// line carries the tail as it was before the trim. For rows without diagnostic mode the expected
// list is empty, so a line that reached the pipe from this run would count as a difference.
TEST_P(LauncherCommandLine, ClientGetsTheQuotedPathAndTheTailUnchanged) {
    const CommandLineCase& c = GetParam();
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    const LauncherRun run = RunLauncher(c.launcherCommandLine);

    // The client writes its record as a process of its own, so ClientRecords waits for it rather
    // than relying on the launcher having ended.
    EXPECT_EQ(ClientRecords(1),
              std::vector<std::wstring>{TrimRight(Quoted(ClientPath(L"1.0.0")) + c.args)});
    const std::vector<std::wstring> expectedLines =
        c.diagnostic ? Concat(FoundConfigLines(),
                              {L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + c.args})
                     : std::vector<std::wstring>{};
    EXPECT_TRUE(SentLines(run, expectedLines));
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return Name(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Nothing to start.

class LauncherNothingToStart : public LauncherTest {};

// DIAG is what brings the lines to the pipe. The install config is looked up before the launcher
// config, and the order of the expected lines pins that down. Finding nothing to start is no
// failure for the caller: RunLauncher still expects exit code 0.
TEST_F(LauncherNothingToStart, NoConfigGivesNoExe) {
    const LauncherRun run = RunLauncher(L"Wrenstart.exe DIAG");
    EXPECT_TRUE(SentLines(run, {L"No install config at : " + InstallConfigPath(),
                                L"No config at : " + LauncherConfigPath(), L"No exe"}));
    // A count of 0 with no timeout returns what is recorded at this moment without waiting.
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
    EXPECT_FALSE(MutexExists());
}

TEST_F(LauncherNothingToStart, MissingClientOrAFolderInItsPlace) {
    WriteLauncherConfig(L"2.0.0", wrentest::kBitness);
    const std::vector<std::wstring> missing =
        Concat(FoundConfigLines(), {L"No executeable found at: " + ClientPath(L"2.0.0")});
    EXPECT_TRUE(SentLines(RunLauncher(L"Wrenstart.exe DIAG"), missing));

    // Makes a folder whose own name is that of the executable. A mere existence check would accept
    // it, but the launcher must report it just as it does a missing file.
    std::filesystem::create_directories(std::filesystem::path(ClientPath(L"2.0.0")));
    EXPECT_TRUE(SentLines(RunLauncher(L"Wrenstart.exe DIAG"), missing));
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
    EXPECT_FALSE(ProcessRunning(wrentest::kClientExe));
}

// The run stops after the config lines and "No valid file". There is no start line in between, so
// the signature is judged before the launcher announces or attempts a start.
TEST_F(LauncherNothingToStart, UnsignedClientIsNoValidFile) {
    InstallClient(UnsignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    EXPECT_TRUE(SentLines(RunLauncher(L"Wrenstart.exe DIAG"),
                          Concat(FoundConfigLines(), {L"No valid file"})));
    EXPECT_FALSE(ProcessRunning(wrentest::kClientExe));
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
}

// A signed file that passes every check but from which no process can be created: the start
// line, then the system's error as one line of two.
std::vector<std::wstring> NotAProgramLines() {
    // Code 193 is ERROR_BAD_EXE_FORMAT. The error text contains a line break but reaches the pipe
    // as one message, so it is a single element of the list here. The system's own wording is
    // fetched at run time because it depends on the system and its language.
    return Concat(FoundConfigLines(),
                  {L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + L"  DIAG",
                   L"EOSError: System Error.  Code: 193.\r\n" + wren::SystemErrorText(193)});
}

// The start line comes before the error because it is logged ahead of the attempt. RunLauncher
// also checks that the launcher ends with exit code 0 although the start failed.
TEST_F(LauncherNothingToStart, ClientThatCannotBeCreatedGivesOneEOSErrorLine) {
    InstallClient(SignedNotAProgram());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    EXPECT_TRUE(SentLines(RunLauncher(L"Wrenstart.exe DIAG"), NotAProgramLines()));
    EXPECT_FALSE(MutexExists());
}

// The same run inside this process, where the end of the program cannot hide a mutex that was
// left open.
TEST_F(LauncherNothingToStart, FailedStartClosesTheMutexBeforeTheSequenceEnds) {
    InstallClient(SignedNotAProgram());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    TLauncherForm form(L"Wrenstart.exe DIAG", false);
    // There is no launcher process to take the marks from, so the span is filled in by hand around
    // the call. Both times must enclose RunWrenmail, since lines are assigned to a run by sender
    // and time.
    wrentest::SenderSpan span{wrentest::Now()};
    form.RunWrenmail();
    span.exited = wrentest::Now();
    span.ended = true;
    // The form is still alive here, so its destructor cannot have closed the handle; RunWrenmail
    // itself must have done it. MutexExists then checks the same from outside, by name.
    EXPECT_FALSE(form.ReadyMutex.valid());
    EXPECT_FALSE(MutexExists());
    // The sender is this test process, because the form ran inside it.
    EXPECT_TRUE(SentLines({GetCurrentProcessId(), span}, NotAProgramLines()));
}

// ---------------------------------------------------------------------------------------------
// The wait switch.

struct WaitSwitchCase {
    const char* name;
    std::wstring argument;
    bool waits;
};

const WaitSwitchCase kWaitSwitchCases[] = {
    {"dash", L"-waitfinish", true},
    {"slash in capitals", L"/WAITFINISH", true},
    {"dash in mixed case", L"-WaitFinish", true},
    {"quoted", L"\"-waitfinish\"", true},
    {"double dash", L"--waitfinish", false},
    {"no prefix", L"waitfinish", false},
    {"more in the same argument", L"-waitfinish=1", false},
};

// Shown in test names and failures by its name only.
void PrintTo(const WaitSwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherWaitSwitch : public LauncherTest,
                           public ::testing::WithParamInterface<WaitSwitchCase> {};

// A blocking client runs in all cases. With the switch the launcher must stay until that client is
// released; without it the launcher has to end while the client is still running, as
// ReleaseBlockers is not called on that path.
TEST_P(LauncherWaitSwitch, WaitsWhileAClientRunsOnlyForTheSwitch) {
    const WaitSwitchCase& c = GetParam();
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    StartBlockingClient(wrentest::kClientExe);
    const std::wstring commandLine = L"Wrenstart.exe DIAG " + c.argument;
    const Process launcher = StartLauncher(commandLine);
    const std::wstring args = L"  DIAG " + c.argument;
    const std::wstring startLine = L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + args;
    // Five lines are the two config lines and at least three wait lines, which shows that the
    // launcher went round its wait repeatedly. The running and record checks must come before
    // ReleaseBlockers, since afterwards the launcher is free to go on.
    if (c.waits) {
        // It waits as long as the client runs, and starts its own client only after it ended.
        EXPECT_GE(pipe_->WaitForLines(5, wrentest::kHangBound).size(), 5u);
        EXPECT_TRUE(launcher.Running());
        EXPECT_TRUE(ClientRecords(0, 0ms).empty());
        ReleaseBlockers();
    }
    ASSERT_TRUE(launcher.WaitEnded(wrentest::kHangBound));
    EXPECT_EQ(launcher.ExitCode(), 0u);
    // Its config lines, a wait line every pass of its wait (several while the client ran), and
    // its start line.
    const LauncherRun run = RunOf(launcher);
    EXPECT_TRUE(SentLines(
        run,
        Concat(FoundConfigLines(), c.waits ? std::vector<std::wstring>{kWaitLine, startLine}
                                           : std::vector<std::wstring>{startLine}),
        {}, Repeats::Once));
    if (c.waits) {
        // SentLines was told to take the repeated wait line as one, so the repetition itself is
        // checked here on the unreduced lines.
        EXPECT_GE(CountStartingWith(LinesOfRun(run), kWaitLine), 3u);
    }
    EXPECT_EQ(ClientRecords(1), std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0")) + args});
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherWaitSwitch, ::testing::ValuesIn(kWaitSwitchCases),
                         [](const auto& info) { return Name(info.param.name); });

struct RunningClientCase {
    const char* name;
    // The name under which the blocking client runs; the installed client keeps its normal name.
    std::wstring fileName;
    bool waits;
};

// A client counts as running when its whole file name matches, ignoring ASCII case. The other
// bitness's name is picked from the pointer size of the test: a 64-bit build uses Wrenmail32.exe.
// The longer name begins with the right one, so it would catch a comparison by prefix.
const RunningClientCase kRunningClientCases[] = {
    {"same name", wrentest::kClientExe, true},
    {"name differing in ASCII case", L"wrenMAIL" + wrentest::kBitness + L".EXE", true},
    {"other bitness's name", sizeof(void*) == 8 ? L"Wrenmail32.exe" : L"Wrenmail64.exe", false},
    {"longer name", wrentest::kClientExe + L".exe", false},
};

// Shown in test names and failures by its name only.
void PrintTo(const RunningClientCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherRunningClient : public LauncherTest,
                              public ::testing::WithParamInterface<RunningClientCase> {};

TEST_P(LauncherRunningClient, CountsOnlyTheBuildsClientNameInAnyAsciiCase) {
    const RunningClientCase& c = GetParam();
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    StartBlockingClient(c.fileName);
    const Process launcher = StartLauncher(L"Wrenstart.exe DIAG -waitfinish");
    // The two config lines have indexes 0 and 1, so the first wait line is at index 2. Asking for
    // four lines means a second pass of the wait was seen. The size is asserted first so that the
    // index stays in range.
    if (c.waits) {
        // Its config lines and wait lines, one more every pass of the wait.
        const std::vector<std::wstring> lines = pipe_->WaitForLines(4, wrentest::kHangBound);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], kWaitLine);
        EXPECT_TRUE(launcher.Running());
        ReleaseBlockers();
    }
    ASSERT_TRUE(launcher.WaitEnded(wrentest::kHangBound));
    const std::wstring startLine =
        L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + L"  DIAG -waitfinish";
    EXPECT_TRUE(SentLines(
        RunOf(launcher),
        Concat(FoundConfigLines(), c.waits ? std::vector<std::wstring>{kWaitLine, startLine}
                                           : std::vector<std::wstring>{startLine}),
        {}, Repeats::Once));
    EXPECT_EQ(ClientRecords(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherRunningClient, ::testing::ValuesIn(kRunningClientCases),
                         [](const auto& info) { return Name(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Launchers that meet.

class LauncherCopies : public LauncherTest {
  protected:
    // A first copy that holds the mutex while it waits for a running client.
    Process StartWaitingFirstCopy() {
        // The blocking client has to run before the launcher starts; otherwise the launcher would
        // find nothing to wait for and start its own client at once. The third line is a wait
        // line, so once it has arrived the launcher is past its claim of the mutex. Callers must
        // keep the returned Process, because its destructor ends the launcher.
        InstallClient(SignedClient());
        WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
        StartBlockingClient(wrentest::kClientExe);
        Process first = StartLauncher(L"Wrenstart.exe DIAG -waitfinish first");
        // Its config lines and a first wait line (more follow every pass of the wait).
        EXPECT_GE(pipe_->WaitForLines(3, wrentest::kHangBound).size(), 3u);
        EXPECT_TRUE(MutexExists());
        return first;
    }
};

// The second copy does not wait for the running client, and its log line shows the path without
// quotes although the client receives it quoted. Its record comes first, as the first copy is
// still waiting; after the release the first copy's client adds the second record, hence back().
TEST_F(LauncherCopies, SecondCopyWithArgumentsStartsAClientAtOnce) {
    const Process first = StartWaitingFirstCopy();
    EXPECT_TRUE(SentLines(
        RunLauncher(L"Wrenstart.exe DIAG second"),
        Concat(FoundConfigLines(),
               {L"Second copy", L"Starting " + wrentest::kClientExe + L" with Command line -- " +
                                    ClientPath(L"1.0.0") + L"  DIAG second"})));
    EXPECT_EQ(ClientRecords(1),
              std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0")) + L"  DIAG second"});
    EXPECT_TRUE(first.Running());

    ReleaseBlockers();
    ASSERT_TRUE(first.WaitEnded(wrentest::kHangBound));
    EXPECT_EQ(ClientRecords(2).back(), Quoted(ClientPath(L"1.0.0")) + L"  DIAG -waitfinish first");
}

// Without arguments there is no diagnostic mode: the lines go to a debugger.
TEST_F(LauncherCopies, SecondCopyWithoutArgumentsStartsNothing) {
    // Running under a debugger is how the second copy's lines can be read here. They show that it
    // still looks up the config before it finds the mutex taken and ends with exit code 0.
    const Process first = StartWaitingFirstCopy();
    const wren::DebuggedRun second = wren::RunUnderDebugger(WrenstartPath(), L"Wrenstart.exe");
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_EQ(second.debugStrings, Concat(FoundConfigLines(), {L"Second copy"}));
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(ClientRecords(0, 0ms).empty());
}

// An object of another kind under the mutex's name (an event here) makes the claim fail without
// any launcher being busy: the launcher goes on as first copy without holding the mutex, so even
// a start without arguments starts the client.
TEST_F(LauncherCopies, ANameTakenByAnotherKindOfObjectStillStartsTheClient) {
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    // The event must exist before the launcher starts and stay open until it has ended, because a
    // named object lives only as long as a handle to it. Windows refuses to create a mutex under a
    // name that belongs to another kind of object.
    const wren::UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, kInstanceMutexName));
    ASSERT_TRUE(squatter.valid());
    RunLauncher(L"Wrenstart.exe");
    EXPECT_EQ(ClientRecords(1), std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0"))});
}

TEST_F(LauncherCopies, WaitingFirstCopyHoldsTheVerifiedFileAgainstChange) {
    const Process first = StartWaitingFirstCopy();
    const std::wstring client = ClientPath(L"1.0.0");
    // The attempt itself shares reading and writing, so a refusal comes from how the file is
    // already held and not from the test's own share mode. Renaming and deleting need delete
    // access, which is probed separately below.
    EXPECT_FALSE(wren::UniqueHandle(CreateFileW(client.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr)));
    EXPECT_FALSE(MoveFileW(client.c_str(), (client + L".old").c_str()));
    EXPECT_FALSE(DeleteFileW(client.c_str()));
    ReleaseBlockers();
    ASSERT_TRUE(first.WaitEnded(wrentest::kHangBound));
    EXPECT_EQ(ClientRecords(1).size(), 1u);
    // The same rename that failed above now succeeds, which ties the earlier refusal to the
    // waiting launcher.
    EXPECT_TRUE(MoveFileW(client.c_str(), (client + L".old").c_str()));
}

TEST_F(LauncherCopies, LaunchersStartedTogetherGiveExactlyOneFirstCopy) {
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    StartBlockingClient(wrentest::kClientExe);
    constexpr std::size_t kLaunchers = 4;
    std::vector<Process> launchers;
    for (std::size_t i = 0; i < kLaunchers; ++i) {
        // Created suspended so that all four exist before the first one runs. Resumed in a quick
        // row, they compete for the mutex instead of running one after another.
        launchers.push_back(
            StartLauncher(L"Wrenstart.exe DIAG -waitfinish together", CREATE_SUSPENDED));
    }
    for (const Process& launcher : launchers) {
        launcher.Resume();
    }
    // The second copies end on their own; the first copy waits for the running client.
    auto ended = [&] {
        return std::count_if(launchers.begin(), launchers.end(),
                             [](const Process& p) { return !p.Running(); });
    };
    WaitUntil([&] { return ended() >= static_cast<long>(kLaunchers - 1); });
    // Exactly three of four must have ended. Four would mean that no launcher stayed to wait as
    // first copy, and fewer that more than one was still waiting or stuck. This has to be checked
    // before ReleaseBlockers, which lets the first copy end too.
    EXPECT_EQ(ended(), static_cast<long>(kLaunchers - 1));
    ReleaseBlockers();
    for (const Process& launcher : launchers) {
        ASSERT_TRUE(launcher.WaitEnded(wrentest::kHangBound));
        EXPECT_EQ(launcher.ExitCode(), 0u);
    }
    // Every launcher's lines: the first copy waits (one line every pass of its wait) and then
    // starts its client, the others start their clients at once.
    const std::wstring args = L"  DIAG -waitfinish together";
    const std::vector<std::wstring> firstCopy = Concat(
        FoundConfigLines(), {kWaitLine, L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + args});
    const std::vector<std::wstring> secondCopy =
        Concat(FoundConfigLines(),
               {L"Second copy", L"Starting " + wrentest::kClientExe + L" with Command line -- " +
                                    ClientPath(L"1.0.0") + args});
    std::size_t firstCopies = 0;
    for (const Process& launcher : launchers) {
        const LauncherRun run = RunOf(launcher);
        // Which launcher wins the mutex is left to the scheduler, so each one's role is read from
        // its own lines: a wait line marks the first copy. The expected list follows from that
        // role, and the count below makes sure there was just one.
        const bool first = CountStartingWith(LinesOfRun(run), kWaitLine) > 0;
        firstCopies += first ? 1 : 0;
        EXPECT_TRUE(SentLines(run, first ? firstCopy : secondCopy, {}, Repeats::Once));
    }
    EXPECT_EQ(firstCopies, 1u);
    // First or second copy, each launcher starts one client, so four launchers leave four records.
    EXPECT_EQ(ClientRecords(kLaunchers).size(), kLaunchers);
}

// ---------------------------------------------------------------------------------------------
// Debugger output.

class LauncherDebugOutput : public LauncherTest {};

TEST_F(LauncherDebugOutput, LinesGoToAnAttachedDebuggerOutsideDiagnosticMode) {
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    // The argument x is not DIAG, so this is an ordinary start with arguments. The pipe is being
    // served all the while, and the empty PipeLines below shows that the lines went to the
    // debugger instead and not to both.
    const wren::DebuggedRun run = wren::RunUnderDebugger(WrenstartPath(), L"Wrenstart.exe x");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.debugStrings, Concat(FoundConfigLines(), {L"Starting Wrenmail at :" +
                                                            ClientPath(L"1.0.0") + L"  x"}));
    EXPECT_TRUE(PipeLines().empty());
    EXPECT_EQ(ClientRecords(1).size(), 1u);
}

TEST_F(LauncherDebugOutput, DiagnosticModeWritesNothingToTheDebugger) {
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    // The span is taken around the whole debugged run, so whatever the launcher sends falls inside
    // it.
    wrentest::SenderSpan span{wrentest::Now()};
    const wren::DebuggedRun run = wren::RunUnderDebugger(WrenstartPath(), L"Wrenstart.exe DIAG");
    span.exited = wrentest::Now();
    span.ended = true;
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.debugStrings.empty());
    // The only launcher of the test: its lines, whatever its process id.
    EXPECT_TRUE(SentLines({wrentest::kAnySender, span},
                          Concat(FoundConfigLines(),
                                 {L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + L"  DIAG"})));
    EXPECT_EQ(ClientRecords(1).size(), 1u);
}

TEST_F(LauncherDebugOutput, DiagnosticModeWithoutPipeServerLogsNowhereAndStartsTheClient) {
    // Stops serving the pipe before the launcher starts. The debugger must not become a substitute
    // for it: the debug output stays empty, and the client still starts with its arguments
    // unchanged.
    pipe_.reset();
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    const wren::DebuggedRun run = wren::RunUnderDebugger(WrenstartPath(), L"Wrenstart.exe DIAG");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.debugStrings.empty());
    EXPECT_EQ(ClientRecords(1),
              std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0")) + L"  DIAG"});
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The client start itself, inside this process.

class RunCommand : public LauncherTest {};

// The blanks, tabs and line ends before the quoted path and after the last argument go. Everything
// between stays as it is: the two blanks after the path, the quotes, the inner tab and the
// backslash before the final quote.
TEST_F(RunCommand, TrimsControlsAndBlanksAndPassesTheRestUnchanged) {
    TLauncherForm form(L"Wrenstart.exe", false);
    const std::wstring client = Quoted(UnsignedClient());
    form.RunCommandAndWait(L" \t\r\n" + client + L"  a \"b c\"\t\\\" \t\r\n", false);
    // With a timeout of zero the record must already be there when RunCommandAndWait returns.
    EXPECT_EQ(ClientRecords(1, 0ms), std::vector<std::wstring>{client + L"  a \"b c\"\t\\\""});
}

// Code 2 is ERROR_FILE_NOT_FOUND. The message holds no class name; in the log line of a failed
// start, the class name and a colon stand before this same text. FAIL leaves the test at once if
// nothing was raised.
TEST_F(RunCommand, RaisesEOSErrorWhenNoProcessCanBeCreated) {
    TLauncherForm form(L"Wrenstart.exe", false);
    try {
        form.RunCommandAndWait(Quoted(InstallDir() + L"\\missing.exe") + L" x", true);
        FAIL() << "no error raised";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ClassName(), L"EOSError");
        EXPECT_EQ(error.Message(), L"System Error.  Code: 2.\r\n" + wren::SystemErrorText(2));
    }
}

} // namespace

namespace {

TEST_F(RunCommand, SequenceSetsTheApplicationUserModelIdOfTheBuild) {
    using GetIdFunction = HRESULT(WINAPI*)(PWSTR*);
    // Looked up at run time so that the test program still loads where shell32 lacks this
    // function; the test is then skipped.
    const auto getId = reinterpret_cast<GetIdFunction>(GetProcAddress(
        GetModuleHandleW(L"shell32.dll"), "GetCurrentProcessExplicitAppUserModelID"));
    if (getId == nullptr) {
        GTEST_SKIP() << "this system's shell32 cannot report the application user model id";
    }
    TLauncherForm form(L"Wrenstart.exe", false);
    form.RunWrenmail(); // no install folder: ends with "No exe"
    PWSTR id = nullptr;
    const HRESULT result = getId(&id);
    // The caller has to free the returned string with CoTaskMemFree. Ownership is taken before the
    // result is examined, so the skip and a failed assertion below release it too; a null pointer
    // is left alone by unique_ptr.
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owner(id, &CoTaskMemFree);
    if (result == E_NOTIMPL) {
        GTEST_SKIP() << "this system's shell32 does not keep the application user model id";
    }
    // The id must be set even though this run found no client to start, so it is set independently
    // of a successful start.
    ASSERT_EQ(result, S_OK);
    EXPECT_STREQ(id, wrentest::kAppUserModelId.c_str());
}

} // namespace
