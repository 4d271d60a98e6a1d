#pragma once
// The host's switch reader and integer rule. Pure: no Windows calls, so they are tested and
// fuzzed anywhere.
//
// A switch is one argument: "--", the name, "=", the value. Names compare with ASCII letter
// case ignored; a name without "=" is not a switch.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The value of the first switch called `name` among `arguments` (the program item excluded),
// unchanged; nothing when there is none. A switch with an empty value is present.
std::optional<std::wstring> FindSwitch(std::span<const std::wstring> arguments,
                                       std::wstring_view name);

// The same, with the empty value for a switch that is not there.
std::wstring FindSwitchValue(std::span<const std::wstring> arguments, std::wstring_view name);

// The value of the last switch called `name` (the engine's rule for "type"); empty when none.
std::wstring FindLastSwitchValue(std::span<const std::wstring> arguments, std::wstring_view name);

// The entries of a list value ("wm-custom-schemes", "wm-ipc-origins"): the pieces between ";",
// blanks around each one removed. An empty value has none; an empty piece is an empty entry.
std::vector<std::wstring_view> SwitchListEntries(std::wstring_view value);

// The integer of a switch value: optional leading blanks, an optional sign, then decimal digits
// or hexadecimal digits after "$", "x" or "0x" (x in either case). Decimal must fit in a signed
// 32-bit integer; hexadecimal must fit in 32 bits and gives that bit pattern (negated after a
// minus sign). Anything else, an empty value or a number out of range gives 0.
int32_t SwitchIntegerValue(std::wstring_view text);
