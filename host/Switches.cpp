/*
 * Finds switches of the form "--name=value" in an argument list and turns their values into lists
 * or integers. The finders share one matcher, SwitchValueOf, and differ in which match wins and
 * how they report that there is none. They return the value as text, which SwitchListEntries or
 * SwitchIntegerValue then interprets as a separate step. No state is kept between calls.
 */
#include "Switches.h"

#include "wren/CommandLine.h"

#include <optional>

namespace {

// The value of `argument` when it is the switch `name`.
std::optional<std::wstring> SwitchValueOf(const std::wstring& argument, std::wstring_view name) {
    // The "=" belongs to the compared prefix, so "type" matches neither "--type" nor "--types=a",
    // while "--type=" matches with an empty value.
    const std::wstring prefix = L"--" + std::wstring(name) + L"=";
    if (argument.size() < prefix.size() ||
        !wren::AsciiEqualsIgnoreCase(std::wstring_view(argument).substr(0, prefix.size()),
                                     prefix)) {
        return std::nullopt;
    }
    return argument.substr(prefix.size());
}

std::optional<uint32_t> DigitValue(wchar_t c, uint32_t base) {
    uint32_t value = 0;
    if (c >= L'0' && c <= L'9') {
        value = static_cast<uint32_t>(c - L'0');
    } else if (base == 16 && c >= L'a' && c <= L'f') {
        value = static_cast<uint32_t>(c - L'a' + 10);
    } else if (base == 16 && c >= L'A' && c <= L'F') {
        value = static_cast<uint32_t>(c - L'A' + 10);
    } else {
        return std::nullopt;
    }
    return value < base ? std::optional<uint32_t>(value) : std::nullopt;
}

// Digits only, at least one, value at most `limit`.
std::optional<uint32_t> ParseDigits(std::wstring_view digits, uint32_t base, uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const wchar_t c : digits) {
        const std::optional<uint32_t> digit = DigitValue(c, base);
        if (!digit) {
            return std::nullopt;
        }
        value = value * base + *digit;
        // Testing after every digit keeps the value within the limit before the next
        // multiplication, so 64 bits cannot overflow however long the text is, and the final cast
        // loses nothing for limits of 32 bits.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

// Sets prefixLength only when it returns true. A prefix with no digits after it still counts here;
// ParseDigits then rejects the empty rest.
bool StartsWithHexPrefix(std::wstring_view text, std::size_t& prefixLength) {
    if (!text.empty() && (text[0] == L'$' || text[0] == L'x' || text[0] == L'X')) {
        prefixLength = 1;
        return true;
    }
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        prefixLength = 2;
        return true;
    }
    return false;
}

} // namespace

std::optional<std::wstring> FindSwitch(std::span<const std::wstring> arguments,
                                       std::wstring_view name) {
    for (const std::wstring& argument : arguments) {
        if (std::optional<std::wstring> value = SwitchValueOf(argument, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::wstring FindSwitchValue(std::span<const std::wstring> arguments, std::wstring_view name) {
    return FindSwitch(arguments, name).value_or(std::wstring());
}

// The entries are views into the caller's text, which must outlive them.
std::vector<std::wstring_view> SwitchListEntries(std::wstring_view value) {
    std::vector<std::wstring_view> entries;
    if (value.empty()) {
        return entries;
    }
    for (;;) {
        const std::size_t end = value.find(L';');
        // Without a further ";" this takes the whole rest. "a; b;" gives "a", "b" and an empty
        // entry, and that last one makes an origin list unreadable.
        std::wstring_view entry = value.substr(0, end);
        while (!entry.empty() && entry.front() == L' ') {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && entry.back() == L' ') {
            entry.remove_suffix(1);
        }
        entries.push_back(entry);
        if (end == std::wstring_view::npos) {
            return entries;
        }
        value.remove_prefix(end + 1);
    }
}

std::wstring FindLastSwitchValue(std::span<const std::wstring> arguments, std::wstring_view name) {
    std::wstring result;
    for (const std::wstring& argument : arguments) {
        if (std::optional<std::wstring> value = SwitchValueOf(argument, name)) {
            // A later match replaces an earlier one even when its value is empty.
            result = std::move(*value);
        }
    }
    return result;
}

int32_t SwitchIntegerValue(std::wstring_view text) {
    while (!text.empty() && text.front() == L' ') {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    // The sign comes before the prefix: "-$10" gives -16, but "$-10" gives 0.
    std::size_t prefixLength = 0;
    if (StartsWithHexPrefix(text, prefixLength)) {
        const std::optional<uint32_t> bits =
            ParseDigits(text.substr(prefixLength), 16, 0xFFFFFFFFu);
        if (!bits) {
            return 0;
        }
        // Two's complement: the bit pattern, negated modulo 2^32 after a minus sign.
        return static_cast<int32_t>(negative ? 0u - *bits : *bits);
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" gives 0.
    // Negating the magnitude as unsigned avoids signed overflow at that bound.
    const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    const std::optional<uint32_t> magnitude = ParseDigits(text, 10, limit);
    if (!magnitude) {
        return 0;
    }
    return static_cast<int32_t>(negative ? 0u - *magnitude : *magnitude);
}
