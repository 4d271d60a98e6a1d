// The diagnostic log viewer as a support engineer runs it: Wrenlog.exe serving the pipe, the
// launcher in diagnostic mode, the lines printed in columns (or raw) and written to the file;
// one viewer at a time, its usage errors, and Ctrl+C.

#include "LauncherHarness.h"

#include "Wrenmail.Pipes.h"
#include "wren/SystemError.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <regex>

using namespace launchertest;

namespace {

const std::wstring kPipe = wren::kDiagnosticPipeName;
constexpr std::size_t kTextColumn = 30;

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

    // The file's text once it has at least `count` lines (or the wait's bound passed).
    static std::vector<std::wstring> WaitForFileLines(const std::wstring& path, std::size_t count) {
        std::vector<std::wstring> lines;
        WaitUntil([&] { return (lines = SplitLines(ReadUtf8File(path))).size() >= count; });
        return lines;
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

TEST_F(Wrenlog, RawPrintsTheLaunchersBareLinesAsTheyArriveAndWritesThemToTheFile) {
    const Viewer& viewer = StartServingViewer(L"--raw -o " + Quoted(filePath_));
    WriteLauncherConfig(L"3.1", wrentest::kBitness);
    RunLauncher(L"Wrenstart.exe DIAG");
    const std::vector<std::wstring> expected = {L"No install config at : " + InstallConfigPath(),
                                                L"Found config at : " + LauncherConfigPath(),
                                                L"No executeable found at: " +
                                                    ClientPath(L"3.1", wrentest::kBitness)};
    EXPECT_EQ(SplitLines(ReadUtf8File(filePath_)), expected);
    EXPECT_EQ(SplitLines(viewer.Out()), expected);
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
    TPBPipeClient::SendData(DiagnosticPipePath,
                            L"EOSError: System Error.  Code: 2.\r\nThe file is not there");
    SYSTEMTIME after{};
    GetLocalTime(&after);

    const std::vector<std::wstring> launcherLines = {
        L"No install config at : " + InstallConfigPath(),
        L"Found config at : " + LauncherConfigPath(),
        L"No executeable found at: " + ClientPath(L"3.1", wrentest::kBitness)};
    struct Row {
        DWORD processId;
        std::wstring text;
    };
    std::vector<Row> expected;
    for (const Process* launcher : {&first, &second}) {
        for (const std::wstring& text : launcherLines) {
            expected.push_back({GetProcessId(launcher->Handle()), text});
        }
    }
    expected.push_back({GetCurrentProcessId(), L"EOSError: System Error.  Code: 2."});

    const std::vector<std::wstring> lines = WaitForFileLines(filePath_, expected.size() + 2);
    ASSERT_EQ(lines.size(), expected.size() + 2) << "a header, the rows, one continuation";
    EXPECT_EQ(lines[0], L"     #  Time             PID  Text");
    const std::wregex row(LR"(^ *(\d+)  (\d\d:\d\d:\d\d\.\d\d\d)  +(\d+)  (.*)$)");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const std::wstring& line = lines[i + 1];
        std::wsmatch match;
        ASSERT_TRUE(std::regex_match(line, match, row));
        EXPECT_EQ(std::stoul(match[1].str()), i + 1);
        EXPECT_EQ(std::stoul(match[3].str()), expected[i].processId);
        EXPECT_EQ(match[4].str(), expected[i].text);
        EXPECT_EQ(match.position(4), static_cast<std::ptrdiff_t>(kTextColumn)) << "aligned";
        // Local time with milliseconds, between the test's own readings (unless midnight passed).
        const int at = MillisecondsOfDay(match[2].str());
        if (MillisecondsOfDay(after) >= MillisecondsOfDay(before)) {
            EXPECT_GE(at, MillisecondsOfDay(before));
            EXPECT_LE(at, MillisecondsOfDay(after));
        }
    }
    EXPECT_EQ(lines.back(), std::wstring(kTextColumn, L' ') + L"The file is not there")
        << "the second line of a line continues under the text column";
    EXPECT_EQ(viewer.Out(), ReadUtf8File(filePath_)) << "the file has what the screen shows";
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
    EXPECT_NE(viewer.Out().find(waitLine), std::wstring::npos);
    ReleaseBlockers();
    ASSERT_TRUE(launcher.WaitEnded(wrentest::kHangBound));
    EXPECT_NE(viewer.Out().find(L"Starting Wrenmail at :"), std::wstring::npos);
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
    RunLauncher(L"Wrenstart.exe DIAG");
    EXPECT_EQ(SplitLines(first.Out()).size(), 3u);
    EXPECT_EQ(SplitLines(ReadUtf8File(filePath_)).size(), 3u);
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
    std::wstring firstLine; // of standard output for help, of standard error otherwise
};

const std::wstring kUsageLine = L"Usage: Wrenlog.exe [--raw] [-o <file>]";

const UsageCase kUsageCases[] = {
    {"help", L"--help", 0, kUsageLine},
    {"h", L"-h", 0, kUsageLine},
    {"slash question mark", L"/?", 0, kUsageLine},
    {"help among other options", L"--raw --help", 0, kUsageLine},
    {"unknown option", L"--colour", 2, L"Wrenlog: unknown option --colour"},
    {"bare word", L"now", 2, L"Wrenlog: unknown option now"},
    {"output without a file", L"--raw -o", 2, L"Wrenlog: -o needs a file name"},
    {"output file in a missing folder", L"-o \"C:\\no such folder\\log.txt\"", 1,
     L"Wrenlog: cannot open the output file C:\\no such folder\\log.txt: " +
         wren::SystemErrorText(ERROR_PATH_NOT_FOUND)},
};

class WrenlogUsage : public Wrenlog, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(WrenlogUsage, PrintsTheUsageOrTheErrorAndEndsWithItsCode) {
    const UsageCase& c = GetParam();
    const Viewer& viewer = StartViewer(c.arguments);
    ASSERT_TRUE(viewer.process.WaitEnded(wrentest::kHangBound)) << "the viewer did not end";
    EXPECT_EQ(viewer.process.ExitCode(), c.exitCode);
    const std::vector<std::wstring> out = SplitLines(viewer.Out());
    const std::vector<std::wstring> err = SplitLines(viewer.Err());
    const std::vector<std::wstring>& shown = c.exitCode == 0 ? out : err;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], c.firstLine);
    if (c.exitCode == 0) {
        EXPECT_TRUE(err.empty());
    }
    if (c.exitCode == 2) { // a usage error shows the usage after the error
        ASSERT_GE(err.size(), 2u);
        EXPECT_EQ(err[1], kUsageLine);
    }
    if (c.exitCode == 1) {
        EXPECT_EQ(err.size(), 1u);
    }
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
    EXPECT_EQ(SplitLines(viewer.Err()).back(), L"Wrenlog: stopped after 3 lines")
        << "ended by its own handler, not by the default one";
    const std::vector<std::wstring> lines = SplitLines(ReadUtf8File(filePath_));
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(lines[i].ends_with(L"  line " + std::to_wstring(i)));
    }
    EXPECT_EQ(viewer.Out(), ReadUtf8File(filePath_));
    // Nothing of it is left: the pipe is gone and a new server may serve it.
    EXPECT_FALSE(WaitNamedPipeW(wren::kDiagnosticPipeName, NMPWAIT_NOWAIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const wren::DiagPipeServer next;
    EXPECT_TRUE(next.Serving());
}

} // namespace
