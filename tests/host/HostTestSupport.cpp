/*
 * Runs the host executable against a scripted test engine and hands the tests what came of it. A
 * run writes its steps into a fresh scratch folder, names that folder's files in environment
 * variables that the child inherits, starts the child, waits for it, and then parses the trace
 * left in the folder. RunRenderer only waits, while RunHost also polls for an error box and closes
 * it, since a host showing one would not end. The environment belongs to the whole test process,
 * so runs must not overlap.
 */
#include "HostTestSupport.h"

#include "Crash.h"

#include "StartProcess.h"

#include "wren/Handles.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <fstream>
#include <stdexcept>

namespace hosttest {

// Takes the folder from the running test program's own path, so it does not depend on the current
// folder. For C:\out\bin\t.exe it gives C:\out\bin, without a trailing backslash, and BuildFolder
// then gives C:\out. The buffer is larger than MAX_PATH because a module path may be longer than
// that.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L'\\'));
}

std::wstring BuildFolder() {
    const std::wstring bin = BinFolder();
    return bin.substr(0, bin.find_last_of(L'\\'));
}

std::wstring EngineFolder(const wchar_t* variant) {
    return BuildFolder() + L"\\" + variant;
}

namespace {

// Passed through EnumWindows as its LPARAM: processId goes in, box comes out and stays null when
// no window matches.
struct TBoxSearch {
    DWORD processId;
    HWND box;
};

// Matches on owner process, class and caption together, because other programs may show dialogs
// too; #32770 is the window class of system dialogs, message boxes included. Returning FALSE stops
// the enumeration, so the first match is the one kept.
BOOL CALLBACK FindBoxOfProcess(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TBoxSearch*>(param);
    wchar_t className[64] = {};
    wchar_t caption[64] = {};
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, caption, 64);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && std::wstring(className) == L"#32770" &&
        std::wstring(caption) == L"Error") {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

// Reads the box's text and kind and closes it with its OK button. (Wine does not mark a box of
// MB_TOPMOST as a topmost window, so that flag cannot be seen here.)
TBox ReadAndCloseBox(HWND box) {
    TBox result;
    wchar_t text[2048] = {};
    // 0xFFFF is the control id of a message box's text. Text beyond 2047 characters is cut off.
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    result.text = text;
    result.owned = GetWindow(box, GW_OWNER) != nullptr;
    constexpr int kIconControl = 0x0440; // the box's icon control
    result.icon = SendDlgItemMessageW(box, kIconControl, STM_GETICON, 0, 0) != 0;
    // Posted last and not sent: everything has been read by now, and the box may vanish as soon as
    // its process handles the click.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return result;
}

// Empties the folder depth first, because RemoveDirectoryW removes only an empty folder. Failures
// are ignored, so a file still in use leaves its folder behind without failing the test.
void DeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Without this the recursion would enter the same folder again, or climb into its
            // parent and delete there.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        // Closed before the folder is removed, since an open search handle can keep the folder in
        // use.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

TScratchFolder::TScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Shared by all instances, so several folders in one process get different names: process 1234
    // tries wrenhost-test-1234-1 first, then wrenhost-test-1234-2.
    static unsigned counter = 0;
    for (;;) {
        path_ = std::wstring(temp) + L"wrenhost-test-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path_.c_str(), nullptr)) {
            return;
        }
        // A name left over from an earlier process with the same id is skipped by trying the next
        // number. Any other error would come back for every number, so it ends the loop by
        // throwing.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot create a scratch folder");
        }
    }
}

TScratchFolder::~TScratchFolder() {
    DeleteTree(path_);
}

// Writes one step per line, so a step must not contain a line break itself. Binary mode keeps each
// line end a single "\n".
void WriteScenario(const std::wstring& path, const std::vector<std::string>& steps) {
    std::ofstream file(path.c_str(), std::ios::binary);
    for (const std::string& step : steps) {
        file << step << "\n";
    }
}

// A file that cannot be opened gives an empty list, the same as a run that left no events.
std::vector<testengine::JsonValue> ReadTrace(const std::wstring& path) {
    std::vector<testengine::JsonValue> events;
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) {
            events.push_back(testengine::ParseJson(line));
        }
    }
    return events;
}

std::vector<testengine::JsonValue> EventsOf(const std::vector<testengine::JsonValue>& trace,
                                            const std::string& event) {
    std::vector<testengine::JsonValue> result;
    for (const testengine::JsonValue& e : trace) {
        if (e["event"].Text() == event) {
            result.push_back(e);
        }
    }
    return result;
}

// Must be constructed before the child starts, as a process gets its copy of the environment at
// creation. The destructor removes the variables and does not restore earlier values, so a nested
// instance would strip the outer one's settings.
TEngineEnvironment::TEngineEnvironment(const std::wstring& scenario, const std::wstring& trace,
                                       const std::wstring& processType) {
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_SCENARIO", scenario.c_str());
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_TRACE", trace.c_str());
    // A null value removes the variable, so an empty processType leaves it unset and not set to an
    // empty string.
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_PROCESS_TYPE",
                            processType.empty() ? nullptr : processType.c_str());
}

TEngineEnvironment::~TEngineEnvironment() {
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_SCENARIO", nullptr);
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_TRACE", nullptr);
    SetEnvironmentVariableW(L"WREN_TEST_ENGINE_PROCESS_TYPE", nullptr);
}

TScopedEnvironment::TScopedEnvironment(const wchar_t* name, const std::wstring& value)
    : name_(name) {
    SetEnvironmentVariableW(name_, value.c_str());
}

// Removes the variable even if it had a value before the constructor ran.
TScopedEnvironment::~TScopedEnvironment() {
    SetEnvironmentVariableW(name_, nullptr);
}

bool StartHostProcess(std::wstring commandLine, const std::wstring& currentFolder,
                      PROCESS_INFORMATION& info) {
    return wrentest::StartProcess(nullptr, std::move(commandLine), 0, currentFolder.c_str(), info);
}

namespace {

// The native process creation of ntdll (bound at run time: the import library lacks it).
struct TNativeProcessInformation {
    ULONG length;
    HANDLE process;
    HANDLE thread;
    CLIENT_ID clientId;
    BYTE imageInformation[256]; // SECTION_IMAGE_INFORMATION, unused here; room to spare
};
using TCreateProcessParameters = NTSTATUS(NTAPI*)(PRTL_USER_PROCESS_PARAMETERS*, PUNICODE_STRING,
                                                  PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                                  PWSTR, PUNICODE_STRING, PUNICODE_STRING,
                                                  PUNICODE_STRING, PUNICODE_STRING);
using TDestroyProcessParameters = NTSTATUS(NTAPI*)(PRTL_USER_PROCESS_PARAMETERS);
using TCreateUserProcess = NTSTATUS(NTAPI*)(PUNICODE_STRING, ULONG, PRTL_USER_PROCESS_PARAMETERS,
                                            PSECURITY_DESCRIPTOR, PSECURITY_DESCRIPTOR, HANDLE,
                                            BOOLEAN, HANDLE, HANDLE, TNativeProcessInformation*);

// Borrows the text's buffer, so the string must outlive the result and must not change meanwhile.
// Lengths count bytes, the first without the terminator: "ab" gives 4 and 6. Both are 16-bit,
// which limits the text to 32766 characters.
UNICODE_STRING Counted(const std::wstring& text) {
    UNICODE_STRING result;
    result.Buffer = const_cast<wchar_t*>(text.c_str());
    result.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    result.MaximumLength = static_cast<USHORT>(result.Length + sizeof(wchar_t));
    return result;
}

// Gives null when ntdll does not export the name, so callers check before calling. The module is
// already loaded in every Windows process and needs no loading or releasing here.
template <typename TFn> TFn NtdllFunction(const char* name) {
    return reinterpret_cast<TFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

} // namespace

// Starts a program whose path is too long for the ordinary route by giving the native call an NT
// path. On success `info` is filled as CreateProcessW would fill it, and the caller owns both
// handles; on failure it is left untouched.
bool StartProcessAtLongPath(const std::wstring& program, const std::wstring& commandLine,
                            const std::wstring& currentFolder, PROCESS_INFORMATION& info) {
    const auto createParameters =
        NtdllFunction<TCreateProcessParameters>("RtlCreateProcessParameters");
    const auto destroyParameters =
        NtdllFunction<TDestroyProcessParameters>("RtlDestroyProcessParameters");
    const auto createProcess = NtdllFunction<TCreateUserProcess>("RtlCreateUserProcess");
    if (!createParameters || !destroyParameters || !createProcess) {
        return false;
    }
    const std::wstring ntProgram = L"\\??\\" + program;
    UNICODE_STRING image = Counted(program);
    UNICODE_STRING ntImage = Counted(ntProgram);
    UNICODE_STRING command = Counted(commandLine);
    UNICODE_STRING folder = Counted(currentFolder);
    PRTL_USER_PROCESS_PARAMETERS parameters = nullptr;
    // No environment given: the child gets this process's.
    if (createParameters(&parameters, &image, nullptr, &folder, &command, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != 0) {
        return false;
    }
    TNativeProcessInformation created{};
    created.length = sizeof(created);
    const NTSTATUS status = createProcess(&ntImage, OBJ_CASE_INSENSITIVE, parameters, nullptr,
                                          nullptr, nullptr, FALSE, nullptr, nullptr, &created);
    // Released before the status is checked, so the failing path does not leak the parameters.
    destroyParameters(parameters);
    if (status != 0) {
        return false;
    }
    // The process is created with its first thread suspended.
    ResumeThread(created.thread);
    info.hProcess = created.process;
    info.hThread = created.thread;
    // CLIENT_ID stores the ids in handle-typed fields; they are plain numbers and not handles to
    // close.
    info.dwProcessId =
        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(created.clientId.UniqueProcess));
    info.dwThreadId =
        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(created.clientId.UniqueThread));
    return true;
}

// Throws when the child cannot start, but reports a hang as a test failure and returns with
// `ended` false and an empty trace.
TRendererRun RunRenderer(const std::vector<std::string>& steps,
                         const std::vector<std::wstring>& switches,
                         std::chrono::milliseconds bound) {
    // Declared before the environment and the process handles, so it is destroyed after them and
    // the files stay there for the whole run.
    const TScratchFolder scratch;
    WriteScenario(scratch.File(L"scenario.jsonl"), steps);
    const TEngineEnvironment environment(scratch.File(L"scenario.jsonl"),
                                         scratch.File(L"trace.jsonl"));
    std::wstring commandLine = L"\"" + BinFolder() +
                               L"\\Wrenhost.exe\" --type=renderer \"--wm-cef-dir=" +
                               EngineFolder() + L"\"";
    // Each switch is put in quotes here, so callers pass it bare and may include spaces.
    for (const std::wstring& item : switches) {
        commandLine += L" \"" + item + L"\"";
    }
    PROCESS_INFORMATION info{};
    if (!StartHostProcess(commandLine, BinFolder(), info)) {
        throw std::runtime_error("cannot start Wrenhost.exe: " + std::to_string(GetLastError()));
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    TRendererRun run;
    const auto patientBound = wrentest::Patient(bound);
    run.ended = WaitForSingleObject(process.get(), static_cast<DWORD>(patientBound.count())) ==
                WAIT_OBJECT_0;
    if (!run.ended) {
        ADD_FAILURE() << "Wrenhost.exe did not end within " << patientBound.count() / 1000
                      << " s; ended it (its trace is cut short, so it is not read)";
        TerminateProcess(process.get(), 99);
        // Termination finishes asynchronously; waiting lets the exit code become final and the
        // child's files close before the scratch folder is deleted.
        WaitForSingleObject(process.get(), 10000);
        GetExitCodeProcess(process.get(), &run.exitCode);
        return run;
    }
    GetExitCodeProcess(process.get(), &run.exitCode);
    wrentest::ExpectNoCrash(L"Wrenhost.exe", run.exitCode);
    run.trace = ReadTrace(scratch.File(L"trace.jsonl"));
    return run;
}

// Looks once and does not wait: nullopt means that no box is showing yet, so RunHost calls it
// repeatedly.
std::optional<TBox> CloseErrorBoxOf(DWORD processId) {
    TBoxSearch search{processId, nullptr};
    EnumWindows(&FindBoxOfProcess, reinterpret_cast<LPARAM>(&search));
    if (search.box == nullptr) {
        return std::nullopt;
    }
    return ReadAndCloseBox(search.box);
}

// Unlike RunRenderer, takes the arguments as one string that the caller has already quoted, and
// reports a failed start as a test failure with an empty result.
THostResult RunHost(const std::wstring& arguments, const std::vector<std::string>& steps,
                    const std::wstring& currentFolder, const std::wstring& host) {
    const TScratchFolder scratch;
    WriteScenario(scratch.File(L"scenario.jsonl"), steps);
    const TEngineEnvironment environment(scratch.File(L"scenario.jsonl"),
                                         scratch.File(L"trace.jsonl"));
    std::wstring commandLine = L"\"" + host + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    THostResult result;
    // MAX_PATH is 260 and counts the terminator, so a host path of 259 characters still starts the
    // ordinary way and one of 260 takes the native way.
    const bool started = host.size() < MAX_PATH
                             ? StartHostProcess(commandLine, currentFolder, info)
                             : StartProcessAtLongPath(host, commandLine, currentFolder, info);
    if (!started) {
        ADD_FAILURE() << "cannot start Wrenhost.exe: " << GetLastError();
        return result;
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    // Each wait doubles as the 100 ms pause between looks for a box. `waited` adds up only the
    // timeouts, so after 30 of them it stands at 3000.
    for (int waited = 0; WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT; waited += 100) {
        // Only the first box is read and closed; once boxText is set, the search stops.
        if (!result.boxText) {
            if (const std::optional<TBox> box = CloseErrorBoxOf(info.dwProcessId)) {
                result.box = *box;
                result.boxText = box->text;
            }
        }
        if (waited > wrentest::Patient(wrentest::kHangBound).count()) {
            // The loop is not left here: it goes on until the wait sees the process gone, so the
            // exit code read below is the final one.
            TerminateProcess(process.get(), 99);
            ADD_FAILURE() << "Wrenhost.exe did not end within "
                          << wrentest::Patient(wrentest::kHangBound).count() / 1000
                          << " s; ended it";
        }
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    wrentest::ExpectNoCrash(L"Wrenhost.exe", result.exitCode);
    result.trace = ReadTrace(scratch.File(L"trace.jsonl"));
    return result;
}

} // namespace hosttest
