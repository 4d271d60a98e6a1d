#pragma once
// The texts of the wheel-scroll script that the host runs in every frame, and of the line that
// hands a new number of lines to it. Pure: no Windows or engine calls, so the texts are tested
// and fuzzed anywhere.
//
// Both texts are single lines: the engine runs them as given, and a line comment would swallow
// everything after it. Numbers are written as decimal integers.

#include <cstdint>
#include <string>

// The whole script for one JavaScript context: `lines` per notch (0 or less: automatic), the
// listener `mode` (0 automatic, 1 always, 2 never, others as automatic without the system
// setting) and whether the system's own wheel setting counts as large.
std::wstring BuildWheelScrollScriptText(std::int32_t lines, std::int32_t mode, bool sysLarge);

// "if (window.wmSetWheelScroll) window.wmSetWheelScroll(<lines>);"
std::wstring BuildWheelLinesUpdateScript(std::int32_t lines);
