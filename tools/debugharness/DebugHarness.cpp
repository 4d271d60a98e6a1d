/*
 * Starts a program as a debuggee and pumps its debug events on the calling thread, gathering the
 * results in one DebuggedRun. Each event leaves the program stopped until ContinueDebugEvent, so a
 * debug string is read from its memory first and the program resumed afterwards. An exit event
 * ends the loop with the exit code; a time-out ends the program, and a second loop takes its
 * remaining events. Windows delivers the events only to the thread that created the process, so
 * creation and waiting must stay on one thread.
 */
#include "DebugHarness.h"

#include "wren/Handles.h"

#include <windows.h>

#include <vector>

namespace wren {
namespace {

// Reads the string of an OUTPUT_DEBUG_STRING_EVENT from the debuggee; its length counts the NUL.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const std::size_t units = info.nDebugStringLength;
    if (units == 0) {
        return {};
    }
    const std::size_t unitSize = info.fUnicode ? sizeof(wchar_t) : sizeof(char);
    std::vector<char> bytes(units * unitSize);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read)) {
        return {};
    }
    bytes.resize(read);
    std::wstring text;
    if (info.fUnicode) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), read / sizeof(wchar_t));
    } else {
        // The first call only measures. The explicit length makes the conversion include the
        // terminating NUL, which is cut off below.
        const int size =
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), nullptr, 0);
        text.resize(static_cast<std::size_t>(size));
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), text.data(), size);
    }
    // An ANSI "hi" arrives as 3 units with its NUL; the NUL is found at index 2 and the text
    // shrinks to 2.
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) {
        text.resize(nul);
    }
    return text;
}

} // namespace

DebuggedRun RunUnderDebugger(const std::wstring& applicationName, const std::wstring& commandLine,
                             std::uint32_t timeoutMs) {
    DebuggedRun run;
    // CreateProcessW may write into its command line, so it gets a writable, NUL-terminated copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(applicationName.empty() ? nullptr : applicationName.c_str(), buffer.data(),
                        nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startupInfo, &info)) {
        return run;
    }
    run.started = true;
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!run.ended) {
        DEBUG_EVENT event{};
        // The 100 ms slices bring control back to the deadline test while the program raises no
        // events.
        if (!WaitForDebugEvent(&event, 100)) {
            if (GetTickCount64() > deadline) {
                // `ended` stays false here, which leads to the drain below and tells the caller
                // that exitCode was not filled in.
                TerminateProcess(process.get(), 1);
                break;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseHandle(event.u.CreateProcessInfo.hFile); // the debugger owns these file handles
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debugStrings.push_back(ReadDebugString(process.get(), event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // Breakpoints belong to the debugger; every other exception goes back to the program.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                // An access violation, for example, goes to the program's own handlers first; if
                // none takes it, it returns as a second chance, and the same answer lets it end
                // the program.
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            run.ended = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    if (!run.ended) {
        // Drain until the ended program's exit arrives, so that it does not stay stopped.
        DEBUG_EVENT event{};
        // The 5 seconds apply to each event, not to the whole drain. Strings and the exit code
        // that arrive here are not stored.
        while (WaitForDebugEvent(&event, 5000)) {
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
                break;
            }
        }
    }
    return run;
}

} // namespace wren
