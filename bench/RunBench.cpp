// Starts one program and watches it: how long until the client it starts is running, and the
// program's peak memory. scripts/bench.sh runs it for the launcher, for a bare start of the
// client and for the host.
//
//   bench_run.exe [--signal] EXE [ARGS...]
//   bench_run.exe --hold      (runs until its standard input closes)
//
// With --signal, the name of a fresh event is added as the last argument; the benchmark client
// sets it once its process runs (started directly, or by the launcher, which passes its own
// arguments on). Prints one line of name=value pairs: running_ms (from just before
// CreateProcessW until the event is set; -1 without --signal), exit_ms (until EXE's process
// ended), peak_ws_kb (the peak working
// set of EXE's own process), peak_private_kb (its peak private bytes) and exit (its exit code).
#include <wren/Handles.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include "BenchClock.h"

#include <cstdio>
#include <string>

namespace {

// Quotes one argument for CreateProcessW's command line (backslashes before a quote doubled).
std::wstring Quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

struct Peaks {
    SIZE_T workingSet = 0;
    SIZE_T privateBytes = 0;

    // The counters are high-water marks; they can only be read while the process lives.
    void Sample(HANDLE process) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters)) {
            workingSet = std::max(workingSet, counters.PeakWorkingSetSize);
            privateBytes = std::max(privateBytes, counters.PeakPagefileUsage);
        }
    }
};

} // namespace

// Keeps the Wine session up until standard input closes, so that no measured start pays for
// booting it: its service processes, and the desktop (Wine starts its desktop process at the
// first use of a window station, which a user's session always has).
int Hold() {
    GetDesktopWindow();
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--hold") {
        return Hold();
    }
    int first = 1;
    const bool signal = argc > 1 && std::wstring(argv[1]) == L"--signal";
    if (signal) {
        ++first;
    }
    if (first >= argc) {
        std::fputs("usage: bench_run.exe [--signal] EXE [ARGS...]\n", stderr);
        return 2;
    }
    std::wstring commandLine;
    for (int i = first; i < argc; ++i) {
        commandLine += (i > first ? L" " : L"") + Quote(argv[i]);
    }
    wren::UniqueHandle running;
    if (signal) {
        const std::wstring name = L"WrenBenchRunning-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(GetTickCount64());
        running.reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        if (!running) {
            return 1;
        }
        commandLine += L" " + Quote(name);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const double start = NowMs();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
        return 1;
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);

    Peaks peaks;
    double runningMs = -1;
    double exitMs = -1;
    bool exited = false;
    const double deadline = start + 120000;
    while ((!exited || (signal && runningMs < 0)) && NowMs() < deadline) {
        if (signal && runningMs < 0 && WaitForSingleObject(running.get(), 0) == WAIT_OBJECT_0) {
            runningMs = NowMs() - start;
        }
        if (!exited) {
            peaks.Sample(process.get());
            exited = WaitForSingleObject(process.get(), 1) == WAIT_OBJECT_0;
            if (exited) {
                exitMs = NowMs() - start;
            }
        } else {
            WaitForSingleObject(running.get(), 1);
        }
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    std::printf("running_ms=%.2f exit_ms=%.2f peak_ws_kb=%zu peak_private_kb=%zu exit=%lu\n",
                runningMs, exitMs, static_cast<size_t>(peaks.workingSet / 1024),
                static_cast<size_t>(peaks.privateBytes / 1024), exitCode);
    return exited && (!signal || runningMs >= 0) ? 0 : 1;
}
