#pragma once
// Runs a program as a debugger would (DEBUG_ONLY_THIS_PROCESS) and collects the strings that it
// writes to the debugger output, until the program ends.

#include <cstdint>
#include <string>
#include <vector>

namespace wren {

struct DebuggedRun {
    std::vector<std::wstring> debugStrings;
    std::uint32_t exitCode = 0;
    bool started = false;
    bool ended = false; // false when the time-out passed first (the program is then ended)
};

// `applicationName` may be empty (the command line's first item names the program then).
DebuggedRun RunUnderDebugger(const std::wstring& applicationName, const std::wstring& commandLine,
                             std::uint32_t timeoutMs = 60000);

} // namespace wren
