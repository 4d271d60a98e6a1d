#pragma once
// Runs the real Wrenhost.exe as a renderer child against the test engine (tests/engine) with a
// scenario, and reads back the trace of what the host had the engine do.

#include "Json.h"

#include <windows.h>

#include <string>
#include <vector>

namespace wheeltest {

struct HostRunResult {
    DWORD exitCode = 0;
    std::vector<testengine::JsonValue> events;

    // Events of one kind, in order.
    std::vector<testengine::JsonValue> Events(const std::string& name) const;
};

// `scenario`: JSON Lines steps (FORMAT.md); `switches`: further arguments after the type and
// the engine folder. Throws std::runtime_error when the host cannot be run or times out.
HostRunResult RunHost(const std::vector<std::string>& scenario,
                      const std::vector<std::wstring>& switches);

} // namespace wheeltest
