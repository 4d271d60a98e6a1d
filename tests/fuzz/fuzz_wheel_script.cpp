// The wheel-scroll script builders: for any lines, mode and system setting both texts are single
// lines without a line comment, carry the numbers as decimal integers, and the update line is
// exactly its format.
//
// With WREN_FUZZ_SAMPLE_DIR set, every input (and, once, every pair of extreme values) also
// writes its texts there as one JSON file, so that fuzz_wheel_script.check.mjs can have a
// JavaScript engine parse and run them: libFuzzer replays the corpus for that with -runs=0.
#include "WheelScrollScript.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int32_t Int32At(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(offset + i < size ? data[offset + i] : 0) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

bool Contains(const std::wstring& text, const std::wstring& piece) {
    return text.find(piece) != std::wstring::npos;
}

// JSON string of an ASCII text (the scripts are ASCII; anything else fails the check first).
std::string JsonString(const std::wstring& text) {
    std::string out = "\"";
    for (const wchar_t c : text) {
        Check(c >= 0x20 && c < 0x7F);
        if (c == L'"' || c == L'\\') {
            out += '\\';
        }
        out += static_cast<char>(c);
    }
    return out + "\"";
}

void WriteSample(int32_t lines, int32_t mode, bool sysLarge, const std::wstring& script,
                 const std::wstring& update) {
    const char* dir = std::getenv("WREN_FUZZ_SAMPLE_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    const std::string path = std::string(dir) + "/" + std::to_string(lines) + "_" +
                             std::to_string(mode) + "_" + (sysLarge ? "1" : "0") + ".json";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        const std::string json =
            "{\"lines\":" + std::to_string(lines) + ",\"mode\":" + std::to_string(mode) +
            ",\"sysLarge\":" + (sysLarge ? "true" : "false") + ",\"script\":" + JsonString(script) +
            ",\"update\":" + JsonString(update) + "}";
        std::fputs(json.c_str(), file);
        std::fclose(file);
    }
}

void CheckTexts(int32_t lines, int32_t mode, bool sysLarge) {
    const std::wstring script = BuildWheelScrollScriptText(lines, mode, sysLarge);
    const std::wstring update = BuildWheelLinesUpdateScript(lines);
    for (const std::wstring* text : {&script, &update}) {
        // One line: no JavaScript line terminator, so also no line comment can swallow a rest.
        for (const wchar_t c : *text) {
            Check(c != L'\n' && c != L'\r' && c != 0x2028 && c != 0x2029);
        }
        Check(!Contains(*text, L"//"));
    }
    Check(Contains(script, L"var cfgLines = " + std::to_wstring(lines) + L";"));
    Check(Contains(script, L"var mode = " + std::to_wstring(mode) + L";"));
    Check(Contains(script, sysLarge ? L"var sysLarge = true;" : L"var sysLarge = false;"));
    Check(script.starts_with(L"(function () {") && script.ends_with(L"})();"));
    Check(update == L"if (window.wmSetWheelScroll) window.wmSetWheelScroll(" +
                        std::to_wstring(lines) + L");");
    WriteSample(lines, mode, sysLarge, script, update);
}

void CheckExtremesOnce() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 2, 3, 7, INT32_MAX};
    for (const int32_t lines : values) {
        for (const int32_t mode : values) {
            CheckTexts(lines, mode, false);
            CheckTexts(lines, mode, true);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckExtremesOnce();
    const bool sysLarge = size > 8 && (data[8] & 1) != 0;
    CheckTexts(Int32At(data, size, 0), Int32At(data, size, 4), sysLarge);
    return 0;
}
