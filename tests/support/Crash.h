#pragma once
// How the tests tell a process that crashed and report it: the system ends such a process with
// the status of its exception (0xC0000005 an access violation, 0xC000001D the illegal
// instruction of the runtime's trap, ...), a code that none of our programs exits with.

#include "wren/Utf8.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace wrentest {

inline bool IsCrashCode(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u;
}

// "3 (0x00000003)", or for a crash e.g. "3221225477 (0xC0000005, an access violation)".
inline std::string ExitCodeText(DWORD code) {
    static const struct {
        DWORD code;
        const char* meaning;
    } kCrashes[] = {
        {0xC0000005, "an access violation"},
        {0xC000001D, "an illegal instruction: the runtime's trap after a failed check"},
        {0xC0000094, "an integer division by zero"},
        {0xC00000FD, "a stack overflow"},
        {0xC0000135, "a DLL not found"},
        {0xC0000139, "an entry point not found"},
        {0xC0000142, "a DLL's initialisation failed"},
        {0xC0000374, "a corrupted heap"},
        {0xC0000409, "a stack buffer overrun (fail-fast)"},
    };
    std::ostringstream text;
    text << code << " (0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
         << code;
    for (const auto& crash : kCrashes) {
        if (crash.code == code) {
            text << ", " << crash.meaning;
        }
    }
    text << ")";
    return text.str();
}

// Fails the running test when `program` ended with the status of a crash, naming both.
inline void ExpectNoCrash(const std::wstring& program, DWORD code) {
    if (IsCrashCode(code)) {
        ADD_FAILURE() << wren::Utf8(program) << " crashed: exit code " << ExitCodeText(code);
    }
}

} // namespace wrentest
