// The diagnostic log viewer as a support engineer runs it: Wrenlog.exe serving the pipe, the
// launcher in diagnostic mode, the lines printed in columns (or raw) and written to the file;
// one viewer at a time, its usage errors, and Ctrl+C.

#include "LauncherHarness.h"

#include "WholeOutput.h"
#include "Wrenmail.Pipes.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>

using namespace launchertest;

namespace {

using wrentest::Lines;
using wrentest::Normalised;

const std::wstring kPipe = wren::kDiagnosticPipeName;
const std::wstring kHeader = L"     #  Time             PID  Text";
// Where a line's later lines continue: under the text column.
const std::wstring kIndent(30, L' ');
// A viewer printing lines of a few characters needs a few MiB; one whose view of a line never
// ends keeps growing its text, and is told by this long before the hang bound.
constexpr SIZE_T kRunawayMemory = 512 * 1024 * 1024;

std::wstring SignedClient() {
    return FromBuildPath(WREN_SIGNED_CLIENT);
}

// A viewer process with its standard output and error in files of its own.
struct Viewer {
    Process process;
    std::wstring outPath;
    std::wstring errPath;

    std::wstring Out() const { return ReadUtf8File(outPath); }
    std::wstring Err() const { return ReadUtf8File(errPath); }
    DWORD Id() const { return GetProcessId(process.Handle()); }
};

class Wrenlog : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        pipe_.reset(); // the viewer serves the pipe here
        filePath_ = Scratch(L"file.txt");
    }
    void TearDown() override {
        std::vector<std::wstring> files = {filePath_};
        for (const Viewer& viewer : viewers_) {
            files.push_back(viewer.outPath);
            files.push_back(viewer.errPath);
        }
        viewers_.clear();
        LauncherTest::TearDown();
        for (const std::wstring& file : files) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(file), ignored);
        }
    }

    // A scratch file of its own for every use in this run: a viewer of an earlier case may
    // still hold its files open for a moment while it ends on a loaded machine.
    static std::wstring Scratch(const std::wstring& name) {
        static int used = 0;
        return InstallDir() + L"\\..\\wrenlog-test-" + std::to_wstring(++used) + L"-" + name;
    }

    // Starts Wrenlog.exe with `arguments`; `flags` as for CreateProcessW.
    Viewer& StartViewer(const std::wstring& arguments, DWORD flags = CREATE_NO_WINDOW) {
        Viewer& viewer = viewers_.emplace_back();
        viewer.outPath = Scratch(L"out.txt");
        viewer.errPath = Scratch(L"err.txt");
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        const auto create = [&](const std::wstring& path) {
            return wren::UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        };
        const wren::UniqueHandle out = create(viewer.outPath);
        const wren::UniqueHandle err = create(viewer.errPath);
        EXPECT_TRUE(out.valid() && err.valid());
        STARTUPINFOW startupInfo{};
        startupInfo.cb = sizeof(startupInfo);
        startupInfo.dwFlags = STARTF_USESTDHANDLES;
        startupInfo.hStdOutput = out.get();
        startupInfo.hStdError = err.get();
        std::wstring commandLine = L"Wrenlog.exe " + arguments;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW((BinDir() + L"\\Wrenlog.exe").c_str(), commandLine.data(), nullptr,
                            nullptr, TRUE, flags, nullptr, nullptr, &startupInfo, &info)) {
            ADD_FAILURE() << "cannot start Wrenlog.exe, error " << GetLastError();
            return viewer;
        }
        viewer.process = Process(info.hProcess, L"Wrenlog.exe");
        viewer.process.thread.reset(info.hThread);
        return viewer;
    }

    // Starts a viewer and waits until it serves the pipe.
    Viewer& StartServingViewer(const std::wstring& arguments, DWORD flags = CREATE_NO_WINDOW) {
        Viewer& viewer = StartViewer(arguments, flags);
        WaitUntil([&] {
            return viewer.Err().find(L"listening") != std::wstring::npos ||
                   !viewer.process.Running();
        });
        EXPECT_EQ(viewer.Err(), L"Wrenlog: listening on " + kPipe + L"\n");
        return viewer;
    }

    // Sends `text` as one line, as a launcher does, and waits for the viewer's answer, which
    // comes once the line is printed. A viewer whose view of the line never ends is told by its
    // memory, long before the hang bound, and ended; the failure names the line. False when no
    // answer came.
    static bool SendAndWait(Viewer& viewer, const std::wstring& text) {
        std::future<DWORD> send = std::async(std::launch::async, [text] {
            std::wstring message = text;
            char reply[4];
            DWORD replyLength = 0;
            return CallNamedPipeW(wren::kDiagnosticPipeName, message.data(),
                                  static_cast<DWORD>(message.size() * sizeof(wchar_t)), reply,
                                  sizeof(reply), &replyLength, NMPWAIT_USE_DEFAULT_WAIT)
                       ? DWORD{ERROR_SUCCESS}
                       : GetLastError();
        });
        const auto answered = [&] { return send.wait_for(0ms) == std::future_status::ready; };
        const auto memory = [&] {
            PROCESS_MEMORY_COUNTERS counters{};
            return GetProcessMemoryInfo(viewer.process.Handle(), &counters, sizeof(counters))
                       ? counters.WorkingSetSize
                       : 0;
        };
        SIZE_T used = 0;
        WaitUntil([&] {
            used = memory();
            return answered() || used > kRunawayMemory || !viewer.process.Running();
        });
        std::string why;
        if (answered()) {
            const DWORD error = send.get();
            if (error == ERROR_SUCCESS) {
                return true;
            }
            why = "the send failed, error " + std::to_string(error);
        } else {
            why = used > kRunawayMemory ? "its view of the line never ends: its memory grew past " +
                                              std::to_string(kRunawayMemory >> 20) + " MiB"
                  : viewer.process.Running()
                      ? "no answer within the hang bound"
                      : "it ended, exit code " + std::to_string(viewer.process.ExitCode());
            viewer.process.End(); // which ends the send as well
            send.wait();
        }
        ADD_FAILURE() << "the viewer did not answer the line \"" << wren::Utf8(text)
                      << "\": " << why;
        return false;
    }

    std::wstring filePath_;
    std::deque<Viewer> viewers_; // a deque: references to earlier viewers stay valid
};

TEST_F(Wrenlog, AnswersEveryLineWithinTheLaunchersReplyBuffer) {
    StartServingViewer(L"");
    // CallNamedPipeW with a 4-byte reply buffer fails on a byte-mode pipe or a longer reply.
    EXPECT_NO_THROW(TPBPipeClient::SendData(DiagnosticPipePath, L"one \u00e9\r\ntwo"));
    // Several instances: two clients can be connected at the same time.
    const wren::UniqueHandle first(CreateFileW(wren::kDiagnosticPipeName,
                                               GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    const wren::UniqueHandle second(CreateFileW(wren::kDiagnosticPipeName,
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(first.valid());
    EXPECT_TRUE(second.valid());
}

// What the tests' expectations name the install folder by.
std::vector<wrentest::Variable> InstallFolder() {
    return {{InstallDir(), L"<install>"}};
}

// The launcher's lines when it finds its config but no client.
const std::vector<std::wstring> kNoClientLines = {
    L"No install config at : <install>\\" + wrentest::kInstallConfig,
    L"Found config at : <install>\\" + wrentest::kLauncherConfig,
    L"No executeable found at: <install>\\Main\\3.1\\" + wrentest::kBitness + L"\\" +
        wrentest::kClientExe};

// Whether a raw view holds the lines of the one launcher that ran (its id and span) by the
// lost-or-yielded rule of every reader of the pipe (wrentest::SentLinesAre), its lines named as
// the expectations name them. A raw view tells no time of arrival, so each line is put at the
// launcher's end, the latest it can have arrived: a missing line then counts as yielded to the
// launcher's bound only when the launcher's whole run lasted that long.
::testing::AssertionResult RawViewHasLines(const std::wstring& view, DWORD launcher,
                                           const wrentest::SenderSpan& span,
                                           const std::vector<std::wstring>& expected) {
    std::vector<wrentest::Arrival> arrivals;
    for (const std::wstring& line : SplitLines(Normalised(view, InstallFolder()))) {
        arrivals.push_back({line, launcher, span.exited});
    }
    return wrentest::SentLinesAre(arrivals, launcher, span, expected);
}

TEST_F(Wrenlog, RawPrintsTheLaunchersBareLinesAsTheyArriveAndWritesThemToTheFile) {
    const Viewer& viewer = StartServingViewer(L"--raw -o " + Quoted(filePath_));
    WriteLauncherConfig(L"3.1", wrentest::kBitness);
    const LauncherRun run = RunLauncher(L"Wrenstart.exe DIAG");
    EXPECT_TRUE(RawViewHasLines(viewer.Out(), run.processId, run.span, kNoClientLines));
    EXPECT_EQ(ReadUtf8File(filePath_), viewer.Out()) << "the file has what the screen shows";
}

// Milliseconds since midnight of a time column "hh:mm:ss.mmm".
int MillisecondsOfDay(const std::wstring& time) {
    return ((std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3, 2))) * 60 +
            std::stoi(time.substr(6, 2))) *
               1000 +
           std::stoi(time.substr(9, 3));
}
int MillisecondsOfDay(const SYSTEMTIME& t) {
    return ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

// A time of day "hh:mm:ss.mmm" as a moment: on the day of `day` at the local time, or on the next
// day when it lies more than an hour before `day`'s time (midnight passed between).
wrentest::Moment MomentOf(const std::wstring& time, const SYSTEMTIME& day) {
    SYSTEMTIME local = day;
    local.wHour = static_cast<WORD>(std::stoi(time.substr(0, 2)));
    local.wMinute = static_cast<WORD>(std::stoi(time.substr(3, 2)));
    local.wSecond = static_cast<WORD>(std::stoi(time.substr(6, 2)));
    local.wMilliseconds = static_cast<WORD>(std::stoi(time.substr(9, 3)));
    SYSTEMTIME universal{};
    FILETIME file{};
    TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal);
    SystemTimeToFileTime(&universal, &file);
    constexpr wrentest::Moment kHour = 36'000'000'000, kDay = 24 * kHour;
    const bool nextDay = MillisecondsOfDay(local) + 3'600'000 < MillisecondsOfDay(day);
    return wrentest::FromFileTime(file) + (nextDay ? kDay : 0);
}

// The rows of a column view as the lines that arrived, with their senders and times of arrival
// (the times of day taken on the day of `day`); a line's later lines, under the text column, are
// joined to it again with line feeds. Texts name the install folder as the expectations do.
std::vector<wrentest::Arrival> ArrivalsOfColumnView(const std::wstring& view,
                                                    const SYSTEMTIME& day) {
    static const std::wregex row(LR"( *\d+  (\d\d:\d\d:\d\d\.\d\d\d) +(\d+)  (.*))");
    std::vector<wrentest::Arrival> arrivals;
    std::wsmatch match;
    for (const std::wstring& line : SplitLines(view)) {
        if (line.starts_with(kIndent) && !arrivals.empty()) {
            arrivals.back().text += L"\n" + line.substr(kIndent.size());
        } else if (std::regex_match(line, match, row)) {
            arrivals.push_back({Normalised(match[3].str(), InstallFolder()),
                                static_cast<DWORD>(std::stoul(match[2].str())),
                                MomentOf(match[1].str(), day)});
        }
    }
    return arrivals;
}

// The column view of `arrivals` with the times of day and the senders named: the header, then
// every line numbered in order of arrival, its later lines under the text column.
std::vector<std::wstring> ColumnRows(const std::vector<wrentest::Arrival>& arrivals,
                                     const std::function<std::wstring(DWORD)>& senderName) {
    const auto right = [](const std::wstring& text) {
        return std::wstring(6 - std::min<std::size_t>(text.size(), 6), L' ') + text;
    };
    std::vector<std::wstring> rows = {kHeader};
    int number = 0;
    for (const wrentest::Arrival& arrival : arrivals) {
        const std::vector<std::wstring> parts = SplitLines(arrival.text + L"\n");
        rows.push_back(right(std::to_wstring(++number)) + L"  hh:mm:ss.mmm  " +
                       right(senderName(arrival.processId)) + L"  " + parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i) {
            rows.push_back(kIndent + parts[i]);
        }
    }
    return rows;
}

TEST_F(Wrenlog, ShowsEachLinesNumberTimeAndLauncherInAlignedColumns) {
    const Viewer& viewer = StartServingViewer(L"-o " + Quoted(filePath_));
    WriteLauncherConfig(L"3.1", wrentest::kBitness);
    SYSTEMTIME before{};
    GetLocalTime(&before);
    const Process first = StartLauncher(L"Wrenstart.exe DIAG");
    ASSERT_TRUE(first.WaitEnded(wrentest::kHangBound));
    const Process second = StartLauncher(L"Wrenstart.exe DIAG");
    ASSERT_TRUE(second.WaitEnded(wrentest::kHangBound));
    // A line of two lines, as the launcher's failure line of an operating-system error is.
    const wrentest::Moment beforeOwnLine = wrentest::Now();
    TPBPipeClient::SendData(DiagnosticPipePath,
                            L"EOSError: System Error.  Code: 2.\r\nThe file is not there");
    const wrentest::SenderSpan ownLine{beforeOwnLine, wrentest::Now(), true};
    SYSTEMTIME after{};
    GetLocalTime(&after);

    const std::wstring printed = ReadUtf8File(filePath_);
    EXPECT_EQ(viewer.Out(), printed) << "the file has what the screen shows";
    // Each sender's lines, by the lost-or-yielded rule of every reader of the pipe.
    const std::vector<wrentest::Arrival> arrivals = ArrivalsOfColumnView(printed, before);
    const DWORD firstId = GetProcessId(first.Handle()), secondId = GetProcessId(second.Handle());
    EXPECT_TRUE(wrentest::SentLinesAre(arrivals, firstId, wrentest::SpanOfProcess(first.Handle()),
                                       kNoClientLines));
    EXPECT_TRUE(wrentest::SentLinesAre(arrivals, secondId, wrentest::SpanOfProcess(second.Handle()),
                                       kNoClientLines));
    EXPECT_TRUE(
        wrentest::SentLinesAre(arrivals, GetCurrentProcessId(), ownLine,
                               {L"EOSError: System Error.  Code: 2.\nThe file is not there"}));
    // The columns of every line that arrived, numbered in order of arrival.
    const auto senderName = [&](DWORD id) {
        return id == firstId ? L"<L1>" : id == secondId ? L"<L2>" : L"<test>";
    };
    EXPECT_EQ(Normalised(printed, {{InstallDir(), L"<install>"},
                                   {std::to_wstring(firstId), L"<L1>"},
                                   {std::to_wstring(secondId), L"<L2>"},
                                   {std::to_wstring(GetCurrentProcessId()), L"<test>"}}),
              Lines(ColumnRows(arrivals, senderName)));
    // Local times of arrival, between the test's own readings (unless midnight passed).
    const std::wregex time(LR"(\d\d:\d\d:\d\d\.\d\d\d)");
    for (auto match = std::wsregex_iterator(printed.begin(), printed.end(), time);
         match != std::wsregex_iterator(); ++match) {
        const int at = MillisecondsOfDay(match->str());
        if (MillisecondsOfDay(after) >= MillisecondsOfDay(before)) {
            EXPECT_GE(at, MillisecondsOfDay(before));
            EXPECT_LE(at, MillisecondsOfDay(after));
        }
    }
}

// The column view of a line with line breaks: the text continues under the text column after
// each break, whichever of line feed, carriage return or both it is; a break at the end or two
// in a row leave a line of their own.
struct ViewCase {
    const char* name;
    std::wstring text;
    std::vector<std::wstring> printed; // normalised: this process's id shows as <test>
};

TEST_F(Wrenlog, ContinuesEachBreakOfALineUnderTheTextColumn) {
    const ViewCase cases[] = {
        {"line feed", L"a\nb", {L"  a", kIndent + L"b"}},
        {"carriage return", L"a\rb", {L"  a", kIndent + L"b"}},
        {"carriage return and line feed", L"a\r\nb", {L"  a", kIndent + L"b"}},
        {"break at the end", L"a\n", {L"  a", kIndent}},
        {"break at the start", L"\rb", {L"  ", kIndent + L"b"}},
        {"two line feeds", L"a\n\nb", {L"  a", kIndent, kIndent + L"b"}},
        {"two carriage returns", L"a\r\rb", {L"  a", kIndent, kIndent + L"b"}},
        {"line feed, carriage return", L"a\n\rb", {L"  a", kIndent, kIndent + L"b"}},
        {"no break", L"a b", {L"  a b"}},
    };
    Viewer& viewer = StartServingViewer(L"");
    std::vector<std::wstring> expected = {kHeader};
    int number = 0;
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SendAndWait(viewer, c.text));
        std::vector<std::wstring> printed = c.printed;
        printed[0] = L"     " + std::to_wstring(++number) + L"  hh:mm:ss.mmm  <test>" + printed[0];
        expected.insert(expected.end(), printed.begin(), printed.end());
    }
    EXPECT_EQ(Normalised(viewer.Out(), {{std::to_wstring(GetCurrentProcessId()), L"<test>"}}),
              Lines(expected));
}

// A launcher is not a viewer: a viewer started while a launcher in diagnostic mode waits for a
// running client serves the pipe and gets that launcher's lines.
TEST_F(Wrenlog, ServesBesideALauncherThatAlreadyRuns) {
    InstallClient(SignedClient());
    WriteLauncherConfig(L"1.0.0", wrentest::kBitness);
    StartBlockingClient(wrentest::kClientExe);
    const Process launcher = StartLauncher(L"Wrenstart.exe DIAG -waitfinish");
    WaitUntil(MutexExists);
    ASSERT_TRUE(MutexExists()) << "the launcher runs as first copy";
    const Viewer& viewer = StartServingViewer(L"--raw");
    const std::wstring waitLine =
        L"Process " + wrentest::kClientExe + L" exists. Waiting to it's termination";
    WaitUntil([&] { return viewer.Out().find(waitLine) != std::wstring::npos; });
    ReleaseBlockers();
    ASSERT_TRUE(launcher.WaitEnded(wrentest::kHangBound));
    // The lines sent before the viewer served are lost to it; of the wait line, one every pass
    // of the wait, it gets one or more.
    EXPECT_EQ(wrentest::RunsOnce(Normalised(SplitLines(viewer.Out()), InstallFolder())),
              (std::vector<std::wstring>{
                  waitLine, L"Starting Wrenmail at :<install>\\Main\\1.0.0\\" + wrentest::kBitness +
                                L"\\" + wrentest::kClientExe + L"  DIAG -waitfinish"}));
}

TEST_F(Wrenlog, ASecondViewerSaysSoInOneLineAndLeavesEveryLineToTheFirst) {
    const Viewer& first = StartServingViewer(L"--raw -o " + Quoted(filePath_));
    // The same output file too: the second must still tell that another viewer serves.
    const Viewer& second = StartViewer(L"--raw -o " + Quoted(filePath_));
    ASSERT_TRUE(second.process.WaitEnded(wrentest::kHangBound)) << "the second viewer did not end";
    EXPECT_EQ(second.process.ExitCode(), 3u);
    EXPECT_EQ(second.Err(), L"Wrenlog: another viewer already serves " + kPipe + L"\n");
    EXPECT_EQ(second.Out(), L"");

    WriteLauncherConfig(L"3.1", wrentest::kBitness);
    const LauncherRun run = RunLauncher(L"Wrenstart.exe DIAG");
    EXPECT_TRUE(RawViewHasLines(first.Out(), run.processId, run.span, kNoClientLines));
    EXPECT_EQ(ReadUtf8File(filePath_), first.Out()) << "the file has what the first viewer shows";
    EXPECT_TRUE(first.process.Running());
}

// A program that is no viewer holds the pipe's name with a server that only reads: the viewer
// cannot serve beside it and says so as it does for a second viewer. Its first instance is
// refused with access denied; under Wine with "pipe busy" when the holder allows one instance.
TEST_F(Wrenlog, AnotherProgramServingThePipeNameCountsAsAnotherViewer) {
    const struct {
        const char* name;
        DWORD instances;
    } holders[] = {{"any number of instances", PIPE_UNLIMITED_INSTANCES}, {"one instance", 1}};
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        const wren::UniqueHandle inboundOnly(
            CreateNamedPipeW(wren::kDiagnosticPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE,
                             holder.instances, 0, 4096, 0, nullptr));
        ASSERT_TRUE(inboundOnly.valid()) << "error " << GetLastError();
        const Viewer& viewer = StartViewer(L"--raw");
        ASSERT_TRUE(viewer.process.WaitEnded(20s)) << "the viewer did not end";
        EXPECT_EQ(viewer.process.ExitCode(), 3u);
        EXPECT_EQ(viewer.Err(), L"Wrenlog: another viewer already serves " + kPipe + L"\n");
        EXPECT_EQ(viewer.Out(), L"");
    }
}

struct UsageCase {
    const char* name;
    std::wstring arguments;
    DWORD exitCode;
    std::wstring out; // standard output
    std::wstring err; // standard error
};

const std::wstring kUsage =
    L"Usage: Wrenlog.exe [--raw] [-o <file>]\n"
    L"Serves the launcher's diagnostic pipe (\\\\.\\pipe\\pipe server Wrenmail) and prints every\n"
    L"line a launcher started with DIAG sends, until Ctrl+C.\n"
    L"Without --raw it prints columns: line number, local time of arrival, process id of the\n"
    L"launcher that sent the line, text.\n"
    L"  --raw           the bare lines, as the launcher sent them\n"
    L"  -o <file>       also appends what is printed to <file> (UTF-8)\n"
    L"  -h, --help, /?  this text\n"
    L"Exit codes: 0 ended by Ctrl+C, 1 the file or the pipe failed, 2 a usage error,\n"
    L"3 another viewer already serves the pipe.\n";

const UsageCase kUsageCases[] = {
    {"help", L"--help", 0, kUsage, L""},
    {"h", L"-h", 0, kUsage, L""},
    {"slash question mark", L"/?", 0, kUsage, L""},
    {"help among other options", L"--raw --help", 0, kUsage, L""},
    {"unknown option", L"--colour", 2, L"", L"Wrenlog: unknown option --colour\n" + kUsage},
    {"bare word", L"now", 2, L"", L"Wrenlog: unknown option now\n" + kUsage},
    {"output without a file", L"--raw -o", 2, L"", L"Wrenlog: -o needs a file name\n" + kUsage},
    {"output file in a missing folder", L"-o \"C:\\no such folder\\log.txt\"", 1, L"",
     L"Wrenlog: cannot open the output file C:\\no such folder\\log.txt: " +
         wren::SystemErrorText(ERROR_PATH_NOT_FOUND) + L"\n"},
};

class WrenlogUsage : public Wrenlog, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(WrenlogUsage, PrintsTheUsageOrTheErrorAndEndsWithItsCode) {
    const UsageCase& c = GetParam();
    const Viewer& viewer = StartViewer(c.arguments);
    ASSERT_TRUE(viewer.process.WaitEnded(wrentest::kHangBound)) << "the viewer did not end";
    EXPECT_EQ(viewer.process.ExitCode(), c.exitCode);
    EXPECT_EQ(viewer.Out(), c.out);
    EXPECT_EQ(viewer.Err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, WrenlogUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Ctrl+C reaches a program through the console it shares with the sender: this test takes a
// console of its own, starts the viewer on it in a process group of its own, and sends Ctrl+C to
// that group.
TEST_F(Wrenlog, CtrlCEndsItCleanlyWithEveryLinePrintedAndWritten) {
    SetConsoleCtrlHandler(nullptr, TRUE); // this test program itself ignores Ctrl+C
    FreeConsole();
    if (!AllocConsole()) {
        GTEST_SKIP() << "no console can be made here (error " << GetLastError()
                     << "), so no Ctrl+C can be sent";
    }
    const Viewer& viewer = StartServingViewer(L"-o " + Quoted(filePath_), CREATE_NEW_PROCESS_GROUP);
    for (int i = 1; i <= 3; ++i) {
        TPBPipeClient::SendData(DiagnosticPipePath, L"line " + std::to_wstring(i));
    }
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, viewer.Id()))
        << "Ctrl+C not sent, error " << GetLastError();
    ASSERT_TRUE(viewer.process.WaitEnded(wrentest::kHangBound)) << "Ctrl+C did not end the viewer";
    EXPECT_EQ(viewer.process.ExitCode(), 0u);
    EXPECT_EQ(viewer.Err(),
              L"Wrenlog: listening on " + kPipe + L"\nWrenlog: stopped after 3 lines\n")
        << "ended by its own handler, not by the default one";
    EXPECT_EQ(
        Normalised(ReadUtf8File(filePath_), {{std::to_wstring(GetCurrentProcessId()), L"<test>"}}),
        Lines({kHeader, L"     1  hh:mm:ss.mmm  <test>  line 1",
               L"     2  hh:mm:ss.mmm  <test>  line 2", L"     3  hh:mm:ss.mmm  <test>  line 3"}));
    EXPECT_EQ(viewer.Out(), ReadUtf8File(filePath_));
    // Nothing of it is left: the pipe is gone and a new server may serve it.
    EXPECT_FALSE(WaitNamedPipeW(wren::kDiagnosticPipeName, NMPWAIT_NOWAIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const wren::DiagPipeServer next;
    EXPECT_TRUE(next.Serving());
}

} // namespace
