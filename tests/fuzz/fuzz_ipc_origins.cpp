// The host's origin rules ("wm-ipc-origins"): no crash or undefined behaviour for any URL or list
// value, and an origin behaves as one: it is its own origin and its own list entry, lets its URL
// through, and names nothing after its host and port.
#include "FuzzInput.h"
#include "IpcOrigins.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = FuzzText(data, size);

    // The same text as a list value: only an empty one restricts nothing.
    const TIpcOriginList asList = ParseIpcOriginList(text);
    Check(asList.restricted == !text.empty());
    for (const std::wstring& listed : asList.origins) {
        Check(TupleOriginOf(listed) == listed);
    }

    const std::optional<std::wstring> origin = TupleOriginOf(text);
    if (!origin) {
        // Not even a list that names the URL itself lets it through.
        Check(text.empty() || !asList.Allows(text));
        return 0;
    }
    Check(TupleOriginOf(*origin) == origin);
    Check(ListedOriginOf(*origin) == origin);
    Check(ListedOriginOf(*origin + L"/") == origin);
    // (A host may hold ";", which the list cannot name: such a host is never allowed.)
    if (origin->find(L';') == std::wstring::npos) {
        Check(ParseIpcOriginList(*origin).Allows(text));
    }
    // scheme://host[:port] and nothing else: no user info, path, query or fragment.
    const std::size_t separator = origin->find(L"://");
    Check(separator != std::wstring::npos && separator > 0);
    Check(origin->find_first_of(L"/\\?#@", separator + 3) == std::wstring::npos);
    return 0;
}
