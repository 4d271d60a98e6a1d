/*
 * Parses the custom-scheme switch value into a list of entries, and derives the standard names and
 * a readable option text from the results. ParseCustomSchemes splits the value, lets ParseEntry
 * judge each entry alone, then compares it with the entries before it. Faulty entries stay in the
 * list with their problem set, so a user of the list must ask WellFormed or Standard before
 * relying on one.
 */
#include "CustomSchemes.h"

#include "IpcOrigins.h"
#include "Switches.h"

#include "wren/CommandLine.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kOptionCount = static_cast<int>(std::size(kSchemeOptionWords));

// The bit of an option word, or 0 for a word that is not one.
int OptionBit(std::wstring_view word) {
    for (int i = 0; i < kOptionCount; ++i) {
        if (wren::AsciiEqualsIgnoreCase(word, kSchemeOptionWords[i])) {
            // The word's index is its bit: "secure" is at index 3 and gives 8. A known word cannot
            // give 0, which leaves 0 free for "unknown".
            return 1 << i;
        }
    }
    return 0;
}

TCustomScheme ParseEntry(std::wstring_view entry) {
    TCustomScheme scheme;
    scheme.text = entry;
    if (entry.empty()) {
        scheme.problem = TSchemeProblem::Empty;
        return scheme;
    }
    const std::size_t colon = entry.find(L':');
    // Without a colon, substr gets npos and the name is the whole entry.
    const std::wstring_view name = entry.substr(0, colon);
    if (!IsSchemeName(name)) {
        scheme.problem = TSchemeProblem::NotASchemeName;
        return scheme;
    }
    scheme.name = wren::AsciiLower(name);
    if (IsBrowserScheme(scheme.name)) {
        scheme.problem = TSchemeProblem::BrowserScheme;
        return scheme;
    }
    if (colon == std::wstring_view::npos) {
        return scheme;
    }
    std::wstring_view words = entry.substr(colon + 1);
    // An empty word matches nothing, so "wrenmail:" and a trailing comma both end as
    // UnknownOption. Bits found before the bad word stay set.
    for (;;) {
        const std::size_t comma = words.find(L',');
        const std::wstring_view word = words.substr(0, comma);
        const int bit = OptionBit(word);
        if (bit == 0) {
            scheme.problem = TSchemeProblem::UnknownOption;
            scheme.word = word;
            return scheme;
        }
        scheme.options |= bit;
        if (comma == std::wstring_view::npos) {
            return scheme;
        }
        words.remove_prefix(comma + 1);
    }
}

} // namespace

std::vector<TCustomScheme> ParseCustomSchemes(std::wstring_view value) {
    std::vector<TCustomScheme> schemes;
    for (const std::wstring_view entry : SwitchListEntries(value)) {
        TCustomScheme scheme = ParseEntry(entry);
        // Only well-formed entries claim a name: in "wrenmail:bogus;wrenmail:standard" the second
        // one is accepted.
        const bool namedBefore =
            scheme.WellFormed() &&
            std::any_of(schemes.begin(), schemes.end(), [&](const TCustomScheme& earlier) {
                return earlier.WellFormed() && earlier.name == scheme.name;
            });
        if (namedBefore) {
            scheme.problem = TSchemeProblem::NamedBefore;
        }
        schemes.push_back(std::move(scheme));
    }
    return schemes;
}

std::vector<std::wstring> StandardSchemeNames(std::span<const TCustomScheme> schemes) {
    std::vector<std::wstring> names;
    for (const TCustomScheme& scheme : schemes) {
        if (scheme.Standard()) {
            names.push_back(scheme.name);
        }
    }
    return names;
}

std::wstring SchemeOptionsText(int options) {
    std::wstring text;
    // Options 9 (1 + 8) give "standard, secure"; bits beyond the table are ignored.
    for (int i = 0; i < kOptionCount; ++i) {
        if ((options & (1 << i)) != 0) {
            text += (text.empty() ? L"" : L", ") + std::wstring(kSchemeOptionWords[i]);
        }
    }
    return text.empty() ? L"no options" : text;
}
