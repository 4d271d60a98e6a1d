// What a test program can do to the runner that runs it under Wine (tests/tools/wine-bounded.sh):
//   wrenrunnerfixture.exe crash        prints a line, then reads address zero (an access violation)
//   wrenrunnerfixture.exe linger SECS  starts itself as "hold SECS" with this process's output, so
//                                      the child keeps it open after this process has ended
//   wrenrunnerfixture.exe hold SECS    sleeps SECS seconds
//   wrenrunnerfixture.exe hang         starts itself as "hold 3600", then waits forever on its main
//                                      thread and on a second thread
//   wrenrunnerfixture.exe notice-debugger SECS
//                                      after SECS seconds, ends with exit code 7 as soon as Wine's
//                                      debugger runs in the prefix (a runner's hang report)
// Each prints one line first, so a reader sees that the output goes through.
#include "wren/Handles.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

[[noreturn]] void Crash() {
    Say("crashing");
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

// Starts this program as "hold SECS"; with `inherit`, the child's output is this process's.
bool StartHolder(const wchar_t* seconds, bool inherit) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" hold " + seconds;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                        &startup, &info)) {
        return false;
    }
    const wren::UniqueHandle thread(info.hThread);
    const wren::UniqueHandle process(info.hProcess);
    return true;
}

int Linger(const wchar_t* seconds) {
    if (!StartHolder(seconds, true)) {
        return 2;
    }
    Say("started a child that holds this output");
    return 0;
}

bool DebuggerRuns() {
    const wren::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more && !found;
         more = Process32NextW(snapshot.get(), &entry)) {
        found = _wcsicmp(entry.szExeFile, L"winedbg.exe") == 0;
    }
    return found;
}

int NoticeDebugger(const wchar_t* seconds) {
    Say("waiting for a debugger");
    Sleep(static_cast<DWORD>(std::wcstoul(seconds, nullptr, 10)) * 1000);
    while (!DebuggerRuns()) {
        Sleep(20);
    }
    Say("a debugger runs: ending");
    return 7;
}

DWORD WINAPI WaitForeverOnAThread(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

[[noreturn]] void HangForever() {
    if (!StartHolder(L"3600", false)) {
        std::exit(2);
    }
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, &WaitForeverOnAThread, never, 0, nullptr));
    Say("hanging");
    for (;;) {
        WaitForSingleObject(never, INFINITE);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"crash") {
        Crash();
    }
    if (mode == L"linger" && argc > 2) {
        return Linger(argv[2]);
    }
    if (mode == L"hold" && argc > 2) {
        Say("holding");
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000);
        return 0;
    }
    if (mode == L"hang") {
        HangForever();
    }
    if (mode == L"notice-debugger" && argc > 2) {
        return NoticeDebugger(argv[2]);
    }
    std::fprintf(stderr, "usage: wrenrunnerfixture.exe crash | linger SECS | hold SECS | hang | "
                         "notice-debugger SECS\n");
    return 2;
}
