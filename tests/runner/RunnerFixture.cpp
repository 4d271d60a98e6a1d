// What a test program can do to the runner that runs it under Wine (tests/tools/wine-bounded.sh):
//   wrenrunnerfixture.exe crash        prints a line, then reads address zero (an access violation)
//   wrenrunnerfixture.exe linger SECS  starts itself as "hold SECS" with this process's output, so
//                                      the child keeps it open after this process has ended
//   wrenrunnerfixture.exe hold SECS    sleeps SECS seconds
//   wrenrunnerfixture.exe hang         waits forever on its main thread and on a second thread
// Each prints one line first, so a reader sees that the output goes through.
#include <windows.h>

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

int Linger(const wchar_t* seconds) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" hold " + seconds;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Inherited handles: the child's output is this process's output.
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    Say("started a child that holds this output");
    return 0;
}

DWORD WINAPI WaitForeverOnAThread(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

[[noreturn]] void HangForever() {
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
    std::fprintf(stderr, "usage: wrenrunnerfixture.exe crash | linger SECS | hold SECS | hang\n");
    return 2;
}
