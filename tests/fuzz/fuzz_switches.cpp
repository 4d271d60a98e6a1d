// The host's switch reader and integer rule: no crash or undefined behaviour for any input, and
// the rule's own symmetries hold.
#include "FuzzInput.h"
#include "Switches.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::wstring Hex(uint32_t value) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%X", value);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = FuzzText(data, size);
    const int32_t value = SwitchIntegerValue(ExactText(text).View());

    // Leading blanks never change the value.
    Check(SwitchIntegerValue(L"  " + text) == value);
    // A sign in front of an unsigned number: "+" keeps it, "-" negates a number that was read
    // (modulo 2^32; "-2147483648" is the one decimal that only reads with its sign).
    const bool unsignedText =
        !text.empty() && text[0] != L' ' && text[0] != L'+' && text[0] != L'-';
    if (unsignedText) {
        Check(SwitchIntegerValue(L"+" + text) == value);
        if (value != 0) {
            Check(static_cast<uint32_t>(SwitchIntegerValue(L"-" + text)) ==
                  0u - static_cast<uint32_t>(value));
        }
    }
    // Every 32-bit value written in decimal or after each hexadecimal prefix reads back.
    if (size >= 4) {
        const uint32_t bits = static_cast<uint32_t>(data[0]) | (data[1] << 8) | (data[2] << 16) |
                              (static_cast<uint32_t>(data[3]) << 24);
        Check(SwitchIntegerValue(std::to_wstring(static_cast<int32_t>(bits))) ==
              static_cast<int32_t>(bits));
        for (const wchar_t* prefix : {L"$", L"x", L"0X"}) {
            Check(SwitchIntegerValue(prefix + Hex(bits)) == static_cast<int32_t>(bits));
        }
    }

    // The switch reader: a found value is the end of one of the arguments.
    std::vector<std::wstring> arguments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\n') {
            arguments.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    for (const wchar_t* name : {L"wm-cef-dir", L"type", L"A"}) {
        const std::wstring first = FindSwitchValue(arguments, name);
        const std::wstring last = FindLastSwitchValue(arguments, name);
        for (const std::wstring* found : {&first, &last}) {
            if (found->empty()) {
                continue;
            }
            bool isSuffix = false;
            for (const std::wstring& argument : arguments) {
                isSuffix = isSuffix || (argument.size() > found->size() &&
                                        argument.compare(argument.size() - found->size(),
                                                         found->size(), *found) == 0);
            }
            Check(isSuffix);
        }
    }
    return 0;
}
