#include "wren/SystemLibrary.h"

#include <string>

namespace wren {

namespace {

// kernel32 is mapped into every process before its first line, so finding it needs no search.
FARPROC Kernel32Function(const char* name) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
}

// The full path of a file in the system folder; empty when the folder cannot be read.
std::wstring SystemFolderPath(const wchar_t* fileName) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(folder, length) + L"\\" + fileName;
}

} // namespace

bool LimitDllSearchToSystemFolder() {
    // Bound by name: a static import would keep the program from starting on a system without
    // the function.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(Kernel32Function("SetDefaultDllDirectories")));
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return true;
    }
    SetDllDirectoryW(L"");
    return false;
}

FARPROC BindSystemFunction(const wchar_t* dllName, const char* functionName) {
    HMODULE module = LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system that does not know the search flags: the full path in the system folder, and
        // the DLL's own imports looked up from there first.
        const std::wstring path = SystemFolderPath(dllName);
        if (!path.empty()) {
            module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    return module != nullptr ? GetProcAddress(module, functionName) : nullptr;
}

} // namespace wren
