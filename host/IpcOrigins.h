#pragma once
// Origins of frame URLs, as the browser computes them, and the list of origins whose frames may
// use ipcRenderer.send ("wm-ipc-origins"). Pure: no Windows or engine calls, so they are tested
// against the browser's own parser and fuzzed anywhere.
//
// The origin of a URL depends on its scheme:
//  - a special scheme (http, https, ws, wss, ftp): "scheme://host", with ":port" when the port
//    is not the scheme's default;
//  - a scheme of the client's own that the engine registered as standard: "scheme://host". The
//    engine registers such schemes as host-only: a port written in the URL is dropped, whatever
//    it holds;
//  - blob: the origin of the URL inside it;
//  - any other scheme (about:, data:, javascript:, file:, filesystem:, a scheme registered
//    without "standard" or not at all): an opaque origin, which matches nothing.
// Scheme and host are in lower case, user info, path, query and fragment left out, an IPv4 or
// IPv6 host in the browser's form. A URL that the browser would refuse has no origin. Nor has a
// host with characters beyond ASCII (written or percent-encoded): the engine reports such hosts
// in their punycode form ("xn--..."), and the host does not map them itself.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Names of the schemes of the client's own that are registered as standard, in lower case.
using TStandardSchemes = std::span<const std::wstring>;

// A scheme name as the browser reads one: a letter, then letters, digits, "+", "-" or ".".
bool IsSchemeName(std::wstring_view text);

// The schemes that the browser itself defines the rules of (a lower-case name): the special
// ones, blob:, and those whose URLs never have an origin of the form scheme://host.
bool IsBrowserScheme(std::wstring_view scheme);

// Whether URLs of `scheme` (lower case) have origins of the form scheme://host: the special
// schemes and those of the client's own registered as standard.
bool HasTupleOrigins(std::wstring_view scheme, TStandardSchemes standard);

// The scheme of `url` in lower case, as the browser reads it; nothing when it has none.
std::optional<std::wstring> UrlScheme(std::wstring_view url);

// The origin of `url` ("https://app.wrenmail.local"), or nothing when it has none of the form
// scheme://host[:port] (an opaque origin, or a URL the browser refuses).
std::optional<std::wstring> TupleOriginOf(std::wstring_view url, TStandardSchemes standard);

// The origin that one entry of the list names, or nothing for a malformed entry. An entry is an
// origin as the browser writes it, optionally followed by one "/"; letter case and a default port
// are forgiven. User info, a path, a query, a fragment, a blob: URL, and a port of a host-only
// scheme (which its URLs cannot have) make it malformed.
std::optional<std::wstring> ListedOriginOf(std::wstring_view entry, TStandardSchemes standard);

// One entry of the list as written, with the origin it names (nothing: malformed).
struct TListedEntry {
    std::wstring text;
    std::optional<std::wstring> origin;
};

// The value of "wm-ipc-origins": origins separated by ";" (blanks around an entry are ignored).
struct TIpcOriginList {
    // The switch is present, with any value, even an empty one. Without it every frame may send.
    bool restricted = false;
    std::vector<TListedEntry> entries;

    // Every entry names an origin. A list with one that does not lets no frame send: the host
    // cannot tell what its writer meant (a host cut at a ";", a typing error).
    bool Readable() const;
    // Whether a frame whose URL is `frameUrl` may send, with `standard` the schemes that the
    // engine registered as standard in this process.
    bool Allows(std::wstring_view frameUrl, TStandardSchemes standard) const;
};

// The list of a switch value (nothing: no switch). `standard` are the schemes that the client
// asks the engine to register as standard: an entry of any other scheme but the special ones is
// malformed.
TIpcOriginList ParseIpcOriginList(std::optional<std::wstring_view> value,
                                  TStandardSchemes standard);
