// Lists the processes of this Wine prefix whose environment holds one variable exactly, so that
// tests/tools/wine-bounded.sh can ask Wine's debugger about the processes of the run it started
// (it starts its program with a variable of its own, which every process started from it
// inherits) and about no other test's:
//   wrenprocesses.exe NAME=VALUE
// prints one line per such process: its id in hex, as Wine's debugger takes it, and its program's
// name. Left out: this process, and Wine's own programs (in the Windows folder), which serve the
// whole prefix whichever program's start launched them. Exit code 0, 2 on a usage error.
#include "wren/Handles.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// The start of the process parameters block, as far as its environment (the system's layout;
// the SDK's declaration stops at the command line).
struct ProcessParameters {
    BYTE reserved1[16];
    PVOID reserved2[10];
    UNICODE_STRING imagePathName;
    UNICODE_STRING commandLine;
    PVOID environment;
};

template <typename T> bool ReadFrom(HANDLE process, const void* address, T& value) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &value, sizeof(value), &read) &&
           read == sizeof(value);
}

// The variables of another process's environment ("NAME=VALUE" each); empty when it cannot be
// read (the process ended, or is not one of this prefix's).
std::vector<std::wstring> EnvironmentOf(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic),
                                  nullptr) != 0 ||
        basic.PebBaseAddress == nullptr) {
        return {};
    }
    PEB peb{};
    ProcessParameters parameters{};
    if (!ReadFrom(process, basic.PebBaseAddress, peb) ||
        !ReadFrom(process, peb.ProcessParameters, parameters) ||
        parameters.environment == nullptr) {
        return {};
    }
    // The block runs to two NULs, within the memory region that holds it.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQueryEx(process, parameters.environment, &region, sizeof(region)) == 0) {
        return {};
    }
    const auto start = static_cast<const BYTE*>(parameters.environment);
    const SIZE_T available = static_cast<SIZE_T>(static_cast<const BYTE*>(region.BaseAddress) +
                                                 region.RegionSize - start);
    std::vector<wchar_t> block(std::min<SIZE_T>(available, 1 << 20) / sizeof(wchar_t));
    SIZE_T read = 0;
    if (block.empty() ||
        !ReadProcessMemory(process, start, block.data(), block.size() * sizeof(wchar_t), &read)) {
        return {};
    }
    block.resize(read / sizeof(wchar_t));
    std::vector<std::wstring> variables;
    for (auto at = block.begin(); at != block.end() && *at != L'\0';) {
        const auto end = std::find(at, block.end(), L'\0');
        variables.emplace_back(at, end);
        at = end == block.end() ? end : end + 1;
    }
    return variables;
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Whether the process's program lies in the Windows folder: one of Wine's own.
bool IsWinesOwn(HANDLE process, const std::wstring& windowsFolder) {
    wchar_t image[MAX_PATH * 2] = {};
    DWORD length = ARRAYSIZE(image);
    return QueryFullProcessImageNameW(process, 0, image, &length) &&
           Lower(image).starts_with(windowsFolder);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || std::wstring(argv[1]).find(L'=') == std::wstring::npos) {
        std::fwprintf(stderr, L"usage: wrenprocesses.exe NAME=VALUE\n");
        return 2;
    }
    const std::wstring variable = argv[1];
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring windowsFolder = Lower(windows) + L"\\";

    const wren::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            continue;
        }
        const wren::UniqueHandle process(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
        if (!process || IsWinesOwn(process.get(), windowsFolder)) {
            continue;
        }
        const std::vector<std::wstring> environment = EnvironmentOf(process.get());
        if (std::find(environment.begin(), environment.end(), variable) != environment.end()) {
            std::wprintf(L"%08lx %ls\n", entry.th32ProcessID, entry.szExeFile);
        }
    }
    return 0;
}
