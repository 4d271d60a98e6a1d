// The wheel-scroll script texts: for any lines, mode and system answer the script is one line
// without a line comment, carries the three values as decimal text, and the update line is the
// fixed format around the decimal number.
#include "WheelScrollScript.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Contains(const std::wstring& text, const std::wstring& piece) {
    return text.find(piece) != std::wstring::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    std::int32_t lines = 0;
    std::int32_t mode = 0;
    std::memcpy(&lines, data, 4);
    std::memcpy(&mode, data + 4, 4);
    const bool sysLarge = (data[8] & 1) != 0;

    const std::wstring script = BuildWheelScrollScriptText(lines, mode, sysLarge);
    Check(script.find_first_of(L"\r\n") == std::wstring::npos);
    Check(!Contains(script, L"//"));
    Check(Contains(script, L"var cfgLines = " + std::to_wstring(lines) + L";"));
    Check(Contains(script, L"var mode = " + std::to_wstring(mode) + L";"));
    Check(Contains(script, sysLarge ? L"var sysLarge = true;" : L"var sysLarge = false;"));
    Check(script.starts_with(L"(function () {") && script.ends_with(L"})();"));

    Check(BuildWheelLinesUpdateScript(lines) ==
          L"if (window.wmSetWheelScroll) window.wmSetWheelScroll(" + std::to_wstring(lines) +
              L");");
    return 0;
}
