/*
 * Hands the configured schemes to the engine and checks at compile time that the option words line
 * up with the engine's bits. The check matters because scheme.options goes to the engine
 * untranslated, so a word's index has to be its bit position.
 */
#include "CefCustomSchemes.h"

#include "CefRuntime.h"
#include "CefSubProcConst.h"

#include <iterator>
#include <string_view>

namespace {

// Whether the switch's option word has the engine's bit.
constexpr bool HasEngineBit(std::wstring_view word, int engineBit) {
    // A word at index 3 stands for 1 << 3 = 8; a word not in the table matches no bit.
    for (std::size_t i = 0; i < std::size(kSchemeOptionWords); ++i) {
        if (kSchemeOptionWords[i] == word) {
            return (1 << i) == engineBit;
        }
    }
    return false;
}

static_assert(std::size(kSchemeOptionWords) == 7);
static_assert(HasEngineBit(L"standard", CEF_SCHEME_OPTION_STANDARD) &&
              kSchemeOptionStandard == CEF_SCHEME_OPTION_STANDARD);
static_assert(HasEngineBit(L"local", CEF_SCHEME_OPTION_LOCAL));
static_assert(HasEngineBit(L"display-isolated", CEF_SCHEME_OPTION_DISPLAY_ISOLATED));
static_assert(HasEngineBit(L"secure", CEF_SCHEME_OPTION_SECURE));
static_assert(HasEngineBit(L"cors-enabled", CEF_SCHEME_OPTION_CORS_ENABLED));
static_assert(HasEngineBit(L"csp-bypassing", CEF_SCHEME_OPTION_CSP_BYPASSING));
static_assert(HasEngineBit(L"fetch-enabled", CEF_SCHEME_OPTION_FETCH_ENABLED));

} // namespace

void RegisterCustomSchemes(cef_scheme_registrar_t* registrar) {
    for (const TCustomScheme& scheme : CustomSchemes) {
        // The order counts: a malformed entry never reaches the engine, and a refused one is not
        // recorded.
        if (scheme.WellFormed() && CefAddCustomScheme(registrar, scheme.name, scheme.options) &&
            scheme.Standard()) {
            RegisteredStandardSchemes.push_back(scheme.name);
        }
    }
}
