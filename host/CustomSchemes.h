#pragma once
// The client's own schemes ("wm-custom-schemes"), which the host registers with the engine in
// every child process as the client's browser process does in its own. Pure: no Windows or engine
// calls, so it is tested and fuzzed anywhere.
//
// The value: entries separated by ";" (blanks around an entry are ignored), each a scheme name,
// optionally followed by ":" and option words separated by ",":
//   wrenmail:standard,secure,cors-enabled,fetch-enabled;wrenmail-res:standard,local

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The option words, one bit each in this order (the engine's scheme options: bit 0 standard).
inline constexpr std::wstring_view kSchemeOptionWords[] = {
    L"standard",     L"local",         L"display-isolated", L"secure",
    L"cors-enabled", L"csp-bypassing", L"fetch-enabled",
};
inline constexpr int kSchemeOptionStandard = 1 << 0;

// Why an entry is not registered.
enum class TSchemeProblem {
    None,
    Empty,          // nothing between two ";"
    NotASchemeName, // the text before ":" is no scheme name
    BrowserScheme,  // a scheme whose rules the browser defines itself (https, file, blob, ...)
    UnknownOption,  // an option word that is not one of kSchemeOptionWords (an empty one too)
    NamedBefore,    // the scheme of an earlier entry: the first one counts
};

struct TCustomScheme {
    std::wstring text; // the entry as written, blanks around it removed
    std::wstring name; // the scheme, in lower case (the engine's form of scheme names)
    int options = 0;   // bits of kSchemeOptionWords
    TSchemeProblem problem = TSchemeProblem::None;
    std::wstring word; // the option word that is not known

    bool WellFormed() const { return problem == TSchemeProblem::None; }
    bool Standard() const { return WellFormed() && (options & kSchemeOptionStandard) != 0; }
};

// Every entry of a switch value, well-formed or not, in order; an empty value has none. Option
// words and scheme names are read without regard to ASCII letter case.
std::vector<TCustomScheme> ParseCustomSchemes(std::wstring_view value);

// The names of the well-formed entries registered as standard.
std::vector<std::wstring> StandardSchemeNames(std::span<const TCustomScheme> schemes);

// The option words of `options`, in bit order, separated by ", "; "no options" for none.
std::wstring SchemeOptionsText(int options);
