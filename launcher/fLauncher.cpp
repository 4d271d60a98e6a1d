#include "fLauncher.h"

#include "Errors.h"
#include "Wrenmail.Pipes.h"
#include "uSignCheck.h"
#include "wren/CommandLine.h"
#include "wren/ProcessStart.h"
#include "wren/SystemLibrary.h"

#include <windows.h>
#include <tlhelp32.h>

#include <new>
#include <vector>

const wchar_t kExpectedPublisher[] = WRENSTART_PUBLISHER;

namespace {

constexpr DWORD kProbeIntervalMs = 200;

// The id of the build's bitness; the function may be missing on old systems, and every failure
// is ignored: the id only groups taskbar buttons.
void SetAppUserModelId(bool is64Bit) {
    using SetIdFunction = HRESULT(WINAPI*)(PCWSTR);
    static const SetIdFunction setId =
        wren::BindSystem<SetIdFunction>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID");
    if (setId != nullptr) {
        setId(is64Bit ? L"com.norrow.wrenmail64" : L"com.norrow.wrenmail32");
    }
}

struct ToolhelpFunctions {
    using CreateSnapshot = HANDLE(WINAPI*)(DWORD, DWORD);
    using ProcessWalk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
    CreateSnapshot createSnapshot =
        wren::BindSystem<CreateSnapshot>(L"kernel32.dll", "CreateToolhelp32Snapshot");
    ProcessWalk first = wren::BindSystem<ProcessWalk>(L"kernel32.dll", "Process32FirstW");
    ProcessWalk next = wren::BindSystem<ProcessWalk>(L"kernel32.dll", "Process32NextW");
    bool Bound() const { return createSnapshot && first && next; }
};

// The file-name part of an executable name: the text after its last "\" or ":".
std::wstring_view FileNamePart(std::wstring_view name) {
    const std::size_t separator = name.find_last_of(L"\\:");
    return separator == std::wstring_view::npos ? name : name.substr(separator + 1);
}

bool IsControlOrBlank(wchar_t c) {
    return c <= 32;
}

std::wstring TrimControlsAndBlanks(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsControlOrBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsControlOrBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool IsWaitSwitch(std::wstring_view argument) {
    return !argument.empty() && (argument.front() == L'-' || argument.front() == L'/') &&
           wren::AsciiEqualsIgnoreCase(argument.substr(1), L"waitfinish");
}

std::wstring Widen(const char* text) {
    std::wstring result;
    for (; *text != '\0'; ++text) {
        result.push_back(static_cast<unsigned char>(*text));
    }
    return result;
}

// Closes the instance mutex when the first copy leaves its claim, whatever the way out.
class MutexRelease {
  public:
    explicit MutexRelease(wren::UniqueHandle& mutex) : mutex_(mutex) {}
    ~MutexRelease() { mutex_.reset(); }
    MutexRelease(const MutexRelease&) = delete;
    MutexRelease& operator=(const MutexRelease&) = delete;

  private:
    wren::UniqueHandle& mutex_;
};

} // namespace

TLauncherForm::TLauncherForm() : commandLine_(GetCommandLineW()) {
    AfterConstruction();
}

TLauncherForm::TLauncherForm(std::wstring commandLine, bool runSequence)
    : commandLine_(std::move(commandLine)) {
    if (runSequence) {
        AfterConstruction();
    }
}

void TLauncherForm::AfterConstruction() {
    RunWrenmail();
}

bool TLauncherForm::Is64Bit() {
    return sizeof(void*) == 8;
}

std::wstring TLauncherForm::GetBitness() {
    return Is64Bit() ? L"64" : L"32";
}

std::wstring TLauncherForm::ExeFileName() {
    return L"Wrenmail" + GetBitness() + L".exe";
}

std::wstring CommandLineTail(std::wstring_view commandLine) {
    return std::wstring(wren::CommandLineTail(commandLine));
}

namespace {

// Whether `attributes`, the answer of an attribute query for `path`, are a file's (not a
// folder's). A link counts when its target is a file that can be opened, or that another
// process holds open so that it cannot be opened now.
bool IsFile(const std::wstring& path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return true;
    }
    wren::UniqueHandle target(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(target.get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

bool FileExists(const std::wstring& path) {
    return IsFile(path, GetFileAttributesW(path.c_str()));
}

bool RecordFileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            RaiseOSError(error);
        }
    }
    return IsFile(path, attributes);
}

bool TLauncherForm::HasArguments() const {
    return !wren::CommandLineArguments(commandLine_).empty();
}

bool TLauncherForm::HasWaitSwitch() const {
    for (const std::wstring& argument : wren::CommandLineArguments(commandLine_)) {
        if (IsWaitSwitch(argument)) {
            return true;
        }
    }
    return false;
}

void TLauncherForm::RunWrenmail() {
    ReadyMutex.reset();
    CoInitialize(nullptr); // the XML layer of the version records is a COM component
    SetAppUserModelId(Is64Bit());
    try {
        CheckDiagnosticMode();
        StartClient();
    } catch (const Exception& error) {
        FailureLine(error.ClassName(), error.Message());
    } catch (const std::bad_alloc&) {
        FailureLine(L"EOutOfMemory", L"Out of memory");
    } catch (const std::exception& error) {
        FailureLine(L"Exception", Widen(error.what()));
    }
    // No window and no message loop: the sequence's end is the program's end.
}

void TLauncherForm::FailureLine(const std::wstring& className, const std::wstring& message) {
    Log(className + L": " + message);
    ReadyMutex.reset();
}

void TLauncherForm::StartClient() {
    const std::wstring exe = GetExePath();
    if (exe.empty()) {
        Log(L"No exe");
        return;
    }
    if (!FileExists(exe)) {
        Log(L"No executeable found at: " + exe);
        return;
    }
    // The file that is started must be the file that was verified: hold it open, sharing
    // read only, from before the check until the client process exists, so that nobody can
    // write, replace, rename or delete it in between. Starting it only needs read sharing.
    const wren::UniqueHandle verifiedFile(CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                      nullptr));
    if (!CheckFileSignature(exe, kExpectedPublisher) || !verifiedFile) {
        Log(L"No valid file");
        return;
    }

    const std::wstring args = HasArguments() ? L" " + CommandLineTail(commandLine_) : L" ";
    const std::wstring clientCommandLine = L"\"" + exe + L"\"" + args;

    if (MutexExists(kInstanceMutexName) || !ClaimInstanceMutex()) {
        RunAsSecondCopy(exe, args, clientCommandLine);
        return;
    }
    const MutexRelease release(ReadyMutex);
    if (HasWaitSwitch()) {
        while (ProcessExists(ExeFileName())) {
            Log(L"Process " + ExeFileName() + L" exists. Waiting to it's termination");
            Sleep(kProbeIntervalMs);
        }
    }
    Log(L"Starting Wrenmail at :" + exe + args);
    RunCommandAndWait(clientCommandLine, true);
}

bool TLauncherForm::ClaimInstanceMutex() {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    const DWORD error = GetLastError();
    ReadyMutex.reset(mutex);
    if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
        // Another launcher created it between the probe and this claim: it is the first copy.
        ReadyMutex.reset();
        return false;
    }
    return true; // also when the creation failed otherwise: go on without holding it
}

void TLauncherForm::RunAsSecondCopy(const std::wstring& exe, const std::wstring& args,
                                    const std::wstring& clientCommandLine) {
    Log(L"Second copy");
    if (HasArguments()) {
        Log(L"Starting " + ExeFileName() + L" with Command line -- " + exe + args);
        RunCommandAndWait(clientCommandLine, true);
    }
}

void TLauncherForm::CheckDiagnosticMode() {
    DiagnosticMode = false;
    for (const std::wstring& argument : wren::CommandLineArguments(commandLine_)) {
        if (wren::AsciiUpper(argument) == L"DIAG") {
            DiagnosticMode = true;
        }
    }
}

bool TLauncherForm::MutexExists(const std::wstring& MutexName) {
    const wren::UniqueHandle mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, MutexName.c_str()));
    return mutex.valid();
}

bool TLauncherForm::ProcessExists(const std::wstring& exeFileName) {
    static const ToolhelpFunctions toolhelp;
    if (!toolhelp.Bound()) {
        return false;
    }
    const wren::UniqueHandle snapshot(toolhelp.createSnapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return false;
    }
    const std::wstring wanted = wren::AsciiUpper(exeFileName);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = toolhelp.first(snapshot.get(), &entry); more;
         more = toolhelp.next(snapshot.get(), &entry)) {
        const std::wstring_view name(entry.szExeFile);
        if (wren::AsciiUpper(FileNamePart(name)) == wanted || wren::AsciiUpper(name) == wanted) {
            found = true;
        }
    }
    return found;
}

void TLauncherForm::RunCommandAndWait(const std::wstring& aCommando, bool NoWait) {
    const std::wstring trimmed = TrimControlsAndBlanks(aCommando);
    std::vector<wchar_t> commandLine(trimmed.begin(), trimmed.end()); // CreateProcessW writes
    commandLine.push_back(L'\0');
    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION processInfo{};
    if (!wren::StartProcessRetrying([&] {
            return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &startupInfo,
                                  &processInfo) != FALSE;
        })) {
        RaiseLastOSError();
    }
    const wren::UniqueHandle process(processInfo.hProcess);
    const wren::UniqueHandle thread(processInfo.hThread);
    if (!NoWait) {
        WaitForSingleObject(process.get(), INFINITE);
    }
}

void TLauncherForm::Log(const std::wstring& AText) {
    if (DiagnosticMode) {
        try {
            TPBPipeClient::SendData(DiagnosticPipePath, AText);
        } catch (const std::exception&) {
            // A line that cannot be sent is lost; the sequence goes on unchanged.
        }
    } else if (IsDebuggerPresent()) {
        OutputDebugStringW(AText.c_str());
    }
}
