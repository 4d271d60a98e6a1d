#pragma once
// Origins of frame URLs, as the browser computes them, and the list of origins whose frames may
// use ipcRenderer.send ("wm-ipc-origins"). Pure: no Windows or engine calls, so they are tested
// against the browser's own parser and fuzzed anywhere.
//
// The origin of a URL is "scheme://host", with ":port" when the port is not the scheme's
// default: scheme and host in lower case, user info, path, query and fragment left out, an IPv4
// or IPv6 host in the browser's form. A blob: URL has the origin of the URL inside it. A scheme
// the browser does not know (the client's own, registered with the engine as a standard scheme)
// counts the same way when its URL has an authority ("wrenmail://ui/..."). About:, data:,
// javascript:, file: and filesystem: URLs have no such origin, nor has a URL that the browser
// would refuse. A host with characters beyond ASCII (written or percent-encoded) has none either:
// the engine reports such hosts in their punycode form ("xn--..."), and the host does not map
// them itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The origin of `url` ("https://app.wrenmail.local"), or nothing when it has none of the form
// scheme://host[:port].
std::optional<std::wstring> TupleOriginOf(std::wstring_view url);

// The origin that one entry of the list names, or nothing for a malformed entry. An entry is an
// origin as the browser writes it, optionally followed by one "/"; letter case and a default port
// are forgiven. User info, a path, a query, a fragment or a blob: URL make it malformed.
std::optional<std::wstring> ListedOriginOf(std::wstring_view entry);

// The value of "wm-ipc-origins": origins separated by ";" (blanks around an entry are ignored).
struct TIpcOriginList {
    // A value was given. Without one every frame may send.
    bool restricted = false;
    // The origins of its well-formed entries; may be empty, and then no frame may send.
    std::vector<std::wstring> origins;

    // Whether a frame whose URL is `frameUrl` may send.
    bool Allows(std::wstring_view frameUrl) const;
};

// The list of a switch value; an empty value restricts nothing.
TIpcOriginList ParseIpcOriginList(std::wstring_view value);
