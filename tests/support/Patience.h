#pragma once
// Bounds of the tests' waits for other processes. A machine that runs the programs far slower
// than the host (the emulated 32-bit machine, where a process start takes seconds) sets
// WREN_TEST_PATIENCE to a factor for them. A wait ends as soon as what it waits for happens, so
// a longer bound costs a passing test nothing; a bound of zero stays zero.

#include <windows.h>

#include <chrono>
#include <cwchar>

namespace wrentest {

// The bound of a wait for something a test set going (a process's end, a line at the pipe, a
// client's record): reached only by a hang, never by a slow or crowded machine.
inline constexpr std::chrono::milliseconds kHangBound{120'000};

inline std::chrono::milliseconds Patient(std::chrono::milliseconds bound) {
    static const long factor = [] {
        wchar_t text[16] = {};
        const DWORD length = GetEnvironmentVariableW(L"WREN_TEST_PATIENCE", text, 16);
        const long value = length > 0 && length < 16 ? std::wcstol(text, nullptr, 10) : 1;
        return value >= 1 && value <= 100 ? value : 1L;
    }();
    return bound * factor;
}

} // namespace wrentest
