// The host's origin rules ("wm-ipc-origins") and the client's schemes ("wm-custom-schemes"): no
// crash or undefined behaviour for any URL or value, and an origin behaves as one: it is its own
// origin and its own list entry, lets its URL through, and names nothing after its host and port.
#include "CustomSchemes.h"
#include "FuzzInput.h"
#include "IpcOrigins.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = FuzzText(data, size);
    const ExactText exact(text);

    // The same text as a value of the schemes switch: every standard name is a scheme of the
    // client's own, in lower case, once.
    const std::vector<std::wstring> named = StandardSchemeNames(ParseCustomSchemes(exact.View()));
    for (const std::wstring& name : named) {
        Check(IsSchemeName(name) && !IsBrowserScheme(name));
        Check(std::count(named.begin(), named.end(), name) == 1);
    }
    // The URL's origin with the client's scheme "wrenmail" registered as standard.
    const std::vector<std::wstring> standard = {L"wrenmail"};

    // The same text as a list value: a present switch always restricts; an entry that is not an
    // origin lets nothing through.
    const TIpcOriginList asList = ParseIpcOriginList(exact.View(), standard);
    Check(asList.restricted);
    for (const TListedEntry& entry : asList.entries) {
        Check(!entry.origin || TupleOriginOf(*entry.origin, standard) == entry.origin);
    }

    const std::optional<std::wstring> origin = TupleOriginOf(exact.View(), standard);
    if (!origin) {
        // Not even a list that names the URL itself lets it through.
        Check(!asList.Allows(text, standard));
        return 0;
    }
    Check(TupleOriginOf(*origin, standard) == origin);
    Check(ListedOriginOf(*origin, standard) == origin);
    Check(ListedOriginOf(*origin + L"/", standard) == origin);
    // Without the registration a URL of the client's scheme has no origin.
    Check(TupleOriginOf(text, {}) == origin || origin->rfind(L"wrenmail://", 0) == 0);
    // (A host may hold ";", which the list cannot name: such a host is never allowed.)
    if (origin->find(L';') == std::wstring::npos) {
        Check(ParseIpcOriginList(*origin, standard).Allows(text, standard));
    }
    // scheme://host[:port] and nothing else: no user info, path, query or fragment.
    const std::size_t separator = origin->find(L"://");
    Check(separator != std::wstring::npos && separator > 0);
    Check(origin->find_first_of(L"/\\?#@", separator + 3) == std::wstring::npos);
    return 0;
}
