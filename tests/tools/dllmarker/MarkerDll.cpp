// A marker DLL for the DLL-planting tests: copied beside a program under the name of a system
// DLL, it shows whether a process ever loaded it. When any process loads it, it appends its own
// file name to the file that WREN_DLL_MARKER_FILE names (nothing else: it exports nothing).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t markerFile[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"WREN_DLL_MARKER_FILE", markerFile, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return TRUE;
    }
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
    char line[MAX_PATH * 3 + 2];
    int size = WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(selfLength), line,
                                   MAX_PATH * 3, nullptr, nullptr);
    line[size++] = '\n';
    const HANDLE file =
        CreateFileW(markerFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
