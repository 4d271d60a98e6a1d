/*
 * Starts programs, builds a throwaway install and gathers the traces by which launcher tests judge
 * a run. The fixture's SetUp empties the install folder, makes a scratch folder and serves the
 * diagnostic pipe; a test then installs a client, writes a config and starts the launcher. Two
 * traces come back: the pipe's lines, collected in arrivals_, and the records that started clients
 * append to the file named by an environment variable. Children inherit that environment, so
 * variables must be set before a program starts. The install folder belongs to the user's profile
 * and is shared, so two tests using it must not overlap.
 */
#include "StartProcess.h"
#include "Crash.h"
#include "LauncherHarness.h"
#include "Patience.h"

#include "wren/CommandLine.h"
#include "wren/Utf8.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace launchertest {

bool Process::WaitEnded(std::chrono::milliseconds timeout) const {
    return WaitForSingleObject(process_.get(),
                               static_cast<DWORD>(wrentest::Patient(timeout).count())) ==
           WAIT_OBJECT_0;
}

// Call it once WaitEnded has returned true: for a running process GetExitCodeProcess gives
// STILL_ACTIVE (259), and that value would go to the crash check as if it were a result.
DWORD Process::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.get(), &code);
    wrentest::ExpectNoCrash(program_, code);
    return code;
}

void Process::Resume() const {
    ResumeThread(thread.get());
}

// Kills only a process that is still running, so one that ended by itself keeps its own exit code.
// The handle is dropped afterwards, which makes a second call harmless.
void Process::End() {
    if (process_ && !WaitEnded(0ms)) {
        TerminateProcess(process_.get(), 99);
        // TerminateProcess only starts the ending; the wait lets the process release its files
        // before the caller goes on.
        WaitEnded(5s);
    }
    process_.reset();
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    // 32768 characters hold the longest value Windows allows, 32767 and the terminating null.
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    // A length of 0 means unset or empty. Both leave previous_ without a value, so the destructor
    // removes the variable.
    if (length > 0 && length < ARRAYSIZE(buffer)) {
        previous_ = std::wstring(buffer, length);
    }
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

std::wstring BinDir() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, ARRAYSIZE(buffer));
    const std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

// Turns a Unix path from the build into one that Wine programs can open, since Wine maps Z: to the
// Unix root: "/b/x.exe" becomes "Z:\b\x.exe". The cast through unsigned char keeps a byte such as
// 0xE9 from being sign-extended to 0xFFE9.
std::wstring FromBuildPath(const std::string& path) {
    std::wstring result = L"Z:";
    for (char c : path) {
        result.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return result;
}

std::wstring WrenstartPath() {
    return BinDir() + L"\\Wrenstart.exe";
}

// SetUp and TearDown delete this folder with all it holds, so running the tests under an account
// with a real install there destroys that install.
std::wstring InstallDir() {
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer),
              S_OK);
    return std::wstring(buffer) + L"\\Wrenmail";
}

std::wstring ClientPath(const std::wstring& version, const std::wstring& bitnessFolder) {
    return InstallDir() + L"\\Main\\" + version + L"\\" + bitnessFolder + L"\\" +
           wrentest::kClientExe;
}

std::wstring LauncherConfigPath() {
    return InstallDir() + L"\\" + wrentest::kLauncherConfig;
}
std::wstring InstallConfigPath() {
    return InstallDir() + L"\\" + wrentest::kInstallConfig;
}

std::vector<std::wstring> Concat(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::wstring> FoundConfigLines() {
    return {L"No install config at : " + InstallConfigPath(),
            L"Found config at : " + LauncherConfigPath()};
}

// Escapes nothing, which is enough for paths because a Windows file name cannot contain a
// quotation mark.
std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

namespace {
std::wstring ProgramName(const std::wstring& path) {
    // For a bare name find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // returned.
    return path.substr(path.find_last_of(L"\\/") + 1);
}
} // namespace

// On failure the test is marked failed and an empty Process comes back; check Started() before
// using its handle. The returned Process owns both the process and the thread handle.
Process Start(const std::wstring& program, const std::wstring& commandLine, DWORD flags) {
    PROCESS_INFORMATION info{};
    if (!wrentest::StartProcess(program.c_str(), commandLine, flags, nullptr, info)) {
        ADD_FAILURE() << "cannot start the program, error " << GetLastError();
        return {};
    }
    Process process(info.hProcess, ProgramName(program));
    process.thread.reset(info.hThread);
    return process;
}

Process StartWithOutput(const std::wstring& program, const std::wstring& commandLine,
                        const std::wstring& outputPath) {
    // TRUE makes the file handle inheritable. Without it the child would not receive the handle,
    // even though CreateProcessW below is told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const wren::UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!output) {
        ADD_FAILURE() << "cannot make the output file, error " << GetLastError();
        return {};
    }
    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    startupInfo.dwFlags = STARTF_USESTDHANDLES;
    startupInfo.hStdOutput = output.get();
    startupInfo.hStdError = output.get();
    // CreateProcessW may write into its command line, so it needs a modifiable copy.
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startupInfo, &info)) {
        ADD_FAILURE() << "cannot start the program, error " << GetLastError();
        return {};
    }
    Process process(info.hProcess, ProgramName(program));
    process.thread.reset(info.hThread);
    return process;
}

// A file that cannot be opened reads as empty, so callers can poll for a file that a child has yet
// to create.
std::wstring ReadUtf8File(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return wren::Utf16(bytes);
}

// Gives only lines ended by a newline and drops any rest: "a\nb" gives just "a". A record that is
// still being written is therefore not counted until it is complete.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(L'\n', begin)) != std::wstring::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
}

namespace {

template <typename Visit> void ForEachProcessNamed(const std::wstring& name, Visit visit) {
    const wren::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (wren::AsciiEqualsIgnoreCase(entry.szExeFile, name)) {
            visit(entry.th32ProcessID);
        }
    }
}

} // namespace

bool ProcessRunning(const std::wstring& name) {
    bool found = false;
    ForEachProcessNamed(name, [&](DWORD) { found = true; });
    return found;
}

void EndProcessesNamed(const std::wstring& name) {
    ForEachProcessNamed(name, [](DWORD id) {
        const wren::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process) {
            TerminateProcess(process.get(), 99);
            // Waits because a program still running keeps its file in use, and the callers delete
            // folders next.
            WaitForSingleObject(process.get(), 5000);
        }
    });
}

// Calls done at least once, even with a bound of zero, and once more after the deadline, so a
// condition met at the last moment still counts. As done may run many times, it must bear
// repetition.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + wrentest::Patient(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        Sleep(20);
    }
    return true;
}

bool MutexExists() {
    // The temporary handle closes at once, so this check does not keep the mutex alive after its
    // owner has gone.
    return wren::UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"Wrenstart.exe")).valid();
}

void LauncherTest::SetUp() {
    // A test that failed earlier may have left clients behind; the machine is shared.
    EndProcessesNamed(wrentest::kClientExe);
    EndProcessesNamed(L"Wrenmail32.exe");
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(InstallDir()), ignored);
    // The removal above ignores errors, so this check is what stops a test from running on an
    // earlier test's leftovers.
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(InstallDir())));
    std::filesystem::create_directories(std::filesystem::path(InstallDir()));

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    scratchDir_ =
        std::wstring(temp) + L"wren-launcher-test-" + std::to_wstring(GetCurrentProcessId());
    std::filesystem::remove_all(std::filesystem::path(scratchDir_), ignored);
    std::filesystem::create_directories(std::filesystem::path(scratchDir_));
    recordPath_ = scratchDir_ + L"\\records.txt";
    SetEnvironmentVariableW(L"WREN_SAMPLE_CLIENT_RECORD", recordPath_.c_str());

    blockerEvent_ = L"wren-launcher-test-blocker-" + std::to_wstring(GetCurrentProcessId());
    // Manual-reset and initially unset: a single SetEvent releases every blocker, and the event
    // then stays set for the rest of the test.
    blockerEventHandle_.reset(CreateEventW(nullptr, TRUE, FALSE, blockerEvent_.c_str()));
    arrivals_.Clear();
    pipe_.emplace(wren::kDiagnosticPipeName,
                  [this](const wren::DiagLine& line) { arrivals_.Add(line.text, line.processId); });
    ASSERT_TRUE(pipe_->Serving()) << "another server (a viewer left running?) has the pipe, error "
                                  << pipe_->Error();
}

// Processes end first, then the pipe stops, and the folders go last, because files of a running
// program cannot be deleted.
void LauncherTest::TearDown() {
    ReleaseBlockers();
    blockers_.clear();
    EndProcessesNamed(wrentest::kClientExe);
    EndProcessesNamed(L"Wrenmail32.exe");
    pipe_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(InstallDir()), ignored);
    std::filesystem::remove_all(std::filesystem::path(scratchDir_), ignored);
}

void LauncherTest::InstallClient(const std::wstring& source, const std::wstring& version) {
    const std::filesystem::path target(ClientPath(version));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(std::filesystem::path(source), target,
                               std::filesystem::copy_options::overwrite_existing);
}

namespace {
// Writes the values without XML escaping, so they must not contain quotation marks, ampersands or
// angle brackets. The file is closed on return, so a launcher started next reads it whole.
void WriteRecordFile(const std::wstring& path, const std::wstring& version,
                     const std::wstring& bitness) {
    std::ofstream file(std::filesystem::path(path), std::ios::binary);
    file << "<Main><Current version=\"" << std::filesystem::path(version).string()
         << "\" bitness=\"" << std::filesystem::path(bitness).string() << "\"/></Main>";
}
} // namespace

void LauncherTest::WriteLauncherConfig(const std::wstring& version, const std::wstring& bitness) {
    WriteRecordFile(LauncherConfigPath(), version, bitness);
}

void LauncherTest::WriteInstallConfig(const std::wstring& version, const std::wstring& bitness) {
    WriteRecordFile(InstallConfigPath(), version, bitness);
}

Process LauncherTest::StartLauncher(const std::wstring& commandLine, DWORD flags) {
    return Start(WrenstartPath(), commandLine, flags);
}

LauncherTest::LauncherRun LauncherTest::RunLauncher(const std::wstring& commandLine) {
    const Process launcher = StartLauncher(commandLine);
    if (!launcher.Started()) {
        ADD_FAILURE() << "the launcher did not start";
        return {};
    }
    EXPECT_TRUE(launcher.WaitEnded(wrentest::kHangBound)) << "the launcher did not end";
    EXPECT_EQ(launcher.ExitCode(), 0u);
    return RunOf(launcher);
}

// Windows reuses process ids, so a run is known by its id together with its time span. Call it
// while the Process still holds its handle; the result stays usable afterwards.
LauncherTest::LauncherRun LauncherTest::RunOf(const Process& launcher) {
    return {GetProcessId(launcher.Handle()), wrentest::SpanOfProcess(launcher.Handle())};
}

std::vector<std::wstring> LauncherTest::LinesOfRun(const LauncherRun& run) const {
    return wrentest::LinesOfSender(arrivals_.All(), run.processId, run.span);
}

bool LauncherTest::MayHaveYielded(const LauncherRun& run) const {
    return wrentest::SendsMayHaveYielded(arrivals_.All(), run.processId, run.span);
}

::testing::AssertionResult LauncherTest::SentLines(const LauncherRun& run,
                                                   const std::vector<std::wstring>& expected,
                                                   const wrentest::LineMatch& matches,
                                                   wrentest::Repeats repeats) const {
    return wrentest::SentLinesAre(arrivals_.All(), run.processId, run.span, expected, matches,
                                  repeats);
}

void LauncherTest::StartBlockingClient(const std::wstring& fileName) {
    const std::wstring path = scratchDir_ + L"\\running\\" + fileName;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(std::filesystem::path(BinDir() + L"\\wrensampleclient.exe"),
                               std::filesystem::path(path),
                               std::filesystem::copy_options::overwrite_existing);
    const std::wstring records = scratchDir_ + L"\\blockers.txt";
    // Counting first lets a further blocker wait for its own record: with one already in the file,
    // the wait ends at two. The separate file keeps blockers out of ClientRecords.
    const std::size_t before = SplitLines(ReadUtf8File(records)).size();
    const ScopedEnvironment record(L"WREN_SAMPLE_CLIENT_RECORD", records);
    const ScopedEnvironment event(L"WREN_SAMPLE_CLIENT_EVENT", blockerEvent_);
    blockers_.push_back(Start(path, Quoted(path)));
    // Running for sure once it has written its record.
    WaitUntil([&] { return SplitLines(ReadUtf8File(records)).size() > before; });
    ASSERT_TRUE(blockers_.back().Running());
}

void LauncherTest::ReleaseBlockers() {
    SetEvent(blockerEventHandle_.get());
    for (const Process& blocker : blockers_) {
        blocker.WaitEnded(wrentest::kHangBound);
    }
}

// Waits for at least count records but returns all that are there, so comparing the result with
// one expected record also exposes a second start. When time runs out, it returns what the last
// read found.
std::vector<std::wstring> LauncherTest::ClientRecords(std::size_t count,
                                                      std::chrono::milliseconds timeout) {
    std::vector<std::wstring> records;
    WaitUntil(
        [&] {
            records = SplitLines(ReadUtf8File(recordPath_));
            return records.size() >= count;
        },
        timeout);
    return records;
}

} // namespace launchertest
