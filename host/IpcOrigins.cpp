#include "IpcOrigins.h"

#include "Switches.h"

#include "wren/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstdint>

// The parsing follows the browser's URL parser (Chromium's, which follows the URL standard) as
// far as an origin depends on it: what is dropped before parsing, the scheme, the authority of a
// standard scheme (any number of slashes or back-slashes), user info up to the last "@", host and
// port split at the last ":" after any "]", the port, and the host with its percent-decoding,
// forbidden characters, IPv4 numbers (hexadecimal, octal, fewer than four parts) and IPv6 form.

namespace {

bool IsAsciiAlpha(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// The value of a hexadecimal digit, or -1.
int HexValue(wchar_t c) {
    if (IsAsciiDigit(c)) {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    return c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
}

// What the parser drops first: C0 controls and blanks at both ends, tabs and line breaks anywhere.
std::wstring DropIgnored(std::wstring_view url) {
    while (!url.empty() && url.front() <= L' ') {
        url.remove_prefix(1);
    }
    while (!url.empty() && url.back() <= L' ') {
        url.remove_suffix(1);
    }
    std::wstring result;
    for (const wchar_t c : url) {
        if (c != L'\t' && c != L'\n' && c != L'\r') {
            result.push_back(c);
        }
    }
    return result;
}

struct TSchemeSplit {
    std::wstring scheme; // lower case
    std::wstring_view rest;
};

// The scheme and what follows its ":".
std::optional<TSchemeSplit> SplitScheme(std::wstring_view url) {
    const std::size_t colon = url.find(L':');
    if (colon == std::wstring_view::npos || !IsSchemeName(url.substr(0, colon))) {
        return std::nullopt;
    }
    return TSchemeSplit{wren::AsciiLower(url.substr(0, colon)), url.substr(colon + 1)};
}

// The default port of a special scheme; nothing for any other scheme.
std::optional<uint32_t> SpecialDefaultPort(std::wstring_view scheme) {
    if (scheme == L"http" || scheme == L"ws") {
        return 80;
    }
    if (scheme == L"https" || scheme == L"wss") {
        return 443;
    }
    if (scheme == L"ftp") {
        return 21;
    }
    return std::nullopt;
}

bool IsSpecial(std::wstring_view scheme) {
    return SpecialDefaultPort(scheme).has_value();
}

// Schemes whose URLs never count with an origin of the form scheme://host: the opaque ones, and
// file: ("file://" in the browser, which names no host) and filesystem: (the browser's retired
// file-system storage, whose URLs it reads by rules of their own).
bool HasNoHostOrigin(std::wstring_view scheme) {
    return scheme == L"about" || scheme == L"data" || scheme == L"javascript" ||
           scheme == L"file" || scheme == L"filesystem";
}

// How the origin of a scheme's URLs is made.
enum class TOriginKind {
    None,     // opaque, or the browser's rules of file: and filesystem:
    Inner,    // blob: the origin of the URL inside it
    Special,  // scheme://host[:port], the port unless it is the scheme's default
    HostOnly, // a standard scheme of the client's own: scheme://host, any port dropped
};

TOriginKind OriginKindOf(std::wstring_view scheme, TStandardSchemes standard) {
    if (scheme == L"blob") {
        return TOriginKind::Inner;
    }
    if (IsSpecial(scheme)) {
        return TOriginKind::Special;
    }
    if (IsBrowserScheme(scheme)) {
        return TOriginKind::None;
    }
    return std::find(standard.begin(), standard.end(), scheme) != standard.end()
               ? TOriginKind::HostOnly
               : TOriginKind::None;
}

// ---- IPv4 -----------------------------------------------------------------------------------

constexpr uint64_t kIpv4NumberTooLarge = uint64_t{1} << 32;

// One part of an IPv4 address: decimal, octal after "0", hexadecimal after "0x"; values above
// 32 bits read as kIpv4NumberTooLarge (an address with one fails). Nothing for an empty part or
// a digit outside its base.
std::optional<uint64_t> ParseIpv4Number(std::wstring_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t base = 10;
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == L'0') {
        base = 8;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    for (const wchar_t c : text) {
        const int digit = HexValue(c);
        if (digit < 0 || static_cast<uint64_t>(digit) >= base) {
            return std::nullopt;
        }
        value = std::min(value * base + static_cast<uint64_t>(digit), kIpv4NumberTooLarge);
    }
    return value;
}

std::vector<std::wstring_view> SplitDots(std::wstring_view host) {
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find(L'.', start);
        parts.push_back(host.substr(start, dot == std::wstring_view::npos ? dot : dot - start));
        if (dot == std::wstring_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// The parts of a host without the empty one after a final dot.
std::vector<std::wstring_view> Ipv4Parts(std::wstring_view host) {
    std::vector<std::wstring_view> parts = SplitDots(host);
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    return parts;
}

// A host whose last part is a number is an IPv4 address (or no valid host at all).
bool EndsInNumber(std::wstring_view host) {
    const std::wstring_view last = Ipv4Parts(host).back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), IsAsciiDigit)) {
        return true;
    }
    return ParseIpv4Number(last).has_value();
}

// The address of an IPv4 host of one to four parts, the last one filling the remaining bytes.
std::optional<uint32_t> ParseIpv4(std::wstring_view host) {
    const std::vector<std::wstring_view> parts = Ipv4Parts(host);
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<uint64_t> numbers;
    for (const std::wstring_view part : parts) {
        const std::optional<uint64_t> number = ParseIpv4Number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::size_t lastShift = 8 * (4 - numbers.size() + 1);
    if (numbers.back() >= (uint64_t{1} << lastShift)) {
        return std::nullopt;
    }
    uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<uint32_t>(address);
}

std::wstring Ipv4Text(uint32_t address) {
    return std::to_wstring(address >> 24) + L"." + std::to_wstring((address >> 16) & 0xFF) + L"." +
           std::to_wstring((address >> 8) & 0xFF) + L"." + std::to_wstring(address & 0xFF);
}

// ---- IPv6 -----------------------------------------------------------------------------------

using TIpv6 = std::array<uint16_t, 8>;

// An IPv4 address at the end of an IPv6 one: exactly four parts, each read as an IPv4 part
// (the browser's rule) and at most 255.
std::optional<uint32_t> ParseEmbeddedIpv4(std::wstring_view text) {
    const std::vector<std::wstring_view> parts = SplitDots(text);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    uint32_t address = 0;
    for (const std::wstring_view part : parts) {
        const std::optional<uint64_t> number = ParseIpv4Number(part);
        if (!number || *number > 255) {
            return std::nullopt;
        }
        address = (address << 8) | static_cast<uint32_t>(*number);
    }
    return address;
}

// The pieces of an IPv6 address (the text between the brackets): up to four hexadecimal digits
// a piece, "::" once for a run of one or more zero pieces, and an IPv4 address after the last ":"
// in place of the last two pieces.
std::optional<TIpv6> ParseIpv6(std::wstring_view text) {
    const std::size_t lastColon = text.rfind(L':');
    if (lastColon == std::wstring_view::npos) {
        return std::nullopt;
    }
    std::optional<uint32_t> ipv4;
    if (text.find(L'.', lastColon) != std::wstring_view::npos) {
        ipv4 = ParseEmbeddedIpv4(text.substr(lastColon + 1));
        if (!ipv4) {
            return std::nullopt;
        }
        // Keep a "::" before the IPv4 address, drop a single ":".
        const bool compressed = lastColon > 0 && text[lastColon - 1] == L':';
        text = text.substr(0, compressed ? lastColon + 1 : lastColon);
    }
    std::vector<uint16_t> pieces;
    std::optional<std::size_t> compress;
    std::size_t i = 0;
    if (text.substr(0, 2) == L"::") {
        compress = 0;
        i = 2;
    }
    while (i < text.size()) {
        if (text[i] == L':') {
            if (compress || pieces.empty()) {
                return std::nullopt;
            }
            compress = pieces.size();
            ++i;
            continue;
        }
        const std::size_t start = i;
        uint32_t value = 0;
        while (i < text.size() && i - start < 4 && HexValue(text[i]) >= 0) {
            value = value * 16 + static_cast<uint32_t>(HexValue(text[i]));
            ++i;
        }
        if (i == start) {
            return std::nullopt;
        }
        pieces.push_back(static_cast<uint16_t>(value));
        if (i == text.size()) {
            break;
        }
        if (text[i] != L':' || i + 1 == text.size()) {
            return std::nullopt;
        }
        ++i;
    }
    if (ipv4) {
        pieces.push_back(static_cast<uint16_t>(*ipv4 >> 16));
        pieces.push_back(static_cast<uint16_t>(*ipv4 & 0xFFFF));
    }
    // "::" stands for at least one zero piece (the browser's rule).
    if (compress ? pieces.size() > 7 : pieces.size() != 8) {
        return std::nullopt;
    }
    TIpv6 address{};
    const std::size_t split = compress.value_or(pieces.size());
    std::copy(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(split), address.begin());
    std::copy(pieces.begin() + static_cast<std::ptrdiff_t>(split), pieces.end(),
              address.end() - static_cast<std::ptrdiff_t>(pieces.size() - split));
    return address;
}

// Lower-case hexadecimal pieces without leading zeros; the first longest run of two or more
// zero pieces written as "::".
std::wstring Ipv6Text(const TIpv6& address) {
    std::size_t runStart = 8;
    std::size_t runLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::wstring text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == runStart) {
            text += i == 0 ? L"::" : L":";
            i += runLength - 1;
            continue;
        }
        constexpr wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring piece;
        uint16_t value = address[i];
        do {
            piece.insert(piece.begin(), kDigits[value % 16]);
            value = static_cast<uint16_t>(value / 16);
        } while (value != 0);
        text += piece;
        if (i != 7) {
            text += L':';
        }
    }
    return text;
}

// ---- hosts ----------------------------------------------------------------------------------

// Characters that make a host invalid (after percent-decoding).
bool IsForbiddenHostCharacter(wchar_t c) {
    return c < 0x20 || c == 0x7F ||
           std::wstring_view(L" #%/:<>?@[\\]^|").find(c) != std::wstring_view::npos;
}

// The host as the browser writes it: percent-decoded, in lower case, an IPv4 address in dotted
// decimal, a blank and "*" percent-encoded again. Nothing for an invalid host and for one with
// characters beyond ASCII (which the browser maps to punycode).
std::optional<std::wstring> CanonicalDomain(std::wstring_view text) {
    std::wstring decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            c = static_cast<wchar_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        if (c >= 0x80) {
            return std::nullopt;
        }
        decoded.push_back(c);
    }
    if (decoded.empty()) {
        return std::nullopt;
    }
    decoded = wren::AsciiLower(decoded);
    std::wstring host;
    for (const wchar_t c : decoded) {
        if (c == L' ') {
            host += L"%20"; // the browser keeps these two encoded in a host
        } else if (c == L'*') {
            host += L"%2A";
        } else if (IsForbiddenHostCharacter(c)) {
            return std::nullopt;
        } else {
            host.push_back(c);
        }
    }
    if (EndsInNumber(decoded)) {
        const std::optional<uint32_t> address = ParseIpv4(decoded);
        return address ? std::optional<std::wstring>(Ipv4Text(*address)) : std::nullopt;
    }
    return host;
}

std::optional<std::wstring> CanonicalHost(std::wstring_view text) {
    if (!text.empty() && text.front() == L'[') {
        if (text.size() < 2 || text.back() != L']') {
            return std::nullopt;
        }
        const std::optional<TIpv6> address = ParseIpv6(text.substr(1, text.size() - 2));
        return address ? std::optional<std::wstring>(L"[" + Ipv6Text(*address) + L"]")
                       : std::nullopt;
    }
    return CanonicalDomain(text);
}

// ---- origins --------------------------------------------------------------------------------

struct TParsedOrigin {
    std::wstring origin;
    // Nothing was written but scheme, host and a port that counts, and perhaps one "/" after them.
    bool bare = false;
};

struct TServerInfo {
    std::wstring_view host;
    std::optional<std::wstring_view> port; // the text after the ":" that ends the host
};

// The browser's split of "host[:port]": at the last ":" after the last "]", where a host that
// begins with "[" and has no "]" has no port.
TServerInfo SplitServerInfo(std::wstring_view authority) {
    const std::size_t colon = authority.rfind(L':');
    std::size_t bracket = authority.rfind(L']');
    if (bracket == std::wstring_view::npos && !authority.empty() && authority.front() == L'[') {
        bracket = authority.size();
    }
    if (colon == std::wstring_view::npos ||
        (bracket != std::wstring_view::npos && colon < bracket)) {
        return {authority, std::nullopt};
    }
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// The port of a special scheme's URL as the origin writes it: empty for the default port or no
// port; nothing for a port the browser refuses.
std::optional<std::wstring> SpecialPortText(std::wstring_view scheme, std::wstring_view digits) {
    if (digits.empty()) {
        return std::wstring();
    }
    uint32_t port = 0;
    for (const wchar_t c : digits) {
        if (!IsAsciiDigit(c)) {
            return std::nullopt;
        }
        port = port * 10 + static_cast<uint32_t>(c - L'0');
        if (port > 65535) {
            return std::nullopt;
        }
    }
    return port == SpecialDefaultPort(scheme) ? std::wstring() : L":" + std::to_wstring(port);
}

// The origin of a URL of a scheme with an authority; `rest` follows the scheme's ":". A standard
// scheme takes any number of slashes or back-slashes before its authority.
std::optional<TParsedOrigin> ParseAuthorityOrigin(const std::wstring& scheme, TOriginKind kind,
                                                  std::wstring_view rest) {
    while (!rest.empty() && (rest.front() == L'/' || rest.front() == L'\\')) {
        rest.remove_prefix(1);
    }
    const std::size_t authorityEnd = rest.find_first_of(L"/\\?#");
    std::wstring_view authority = rest.substr(0, authorityEnd);
    const std::wstring_view tail =
        authorityEnd == std::wstring_view::npos ? std::wstring_view() : rest.substr(authorityEnd);
    const std::size_t at = authority.rfind(L'@');
    if (at != std::wstring_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const TServerInfo server = SplitServerInfo(authority);
    const std::optional<std::wstring> host = CanonicalHost(server.host);
    if (!host) {
        return std::nullopt;
    }
    TParsedOrigin parsed;
    parsed.origin = scheme + L"://" + *host;
    parsed.bare = at == std::wstring_view::npos && (tail.empty() || tail == L"/");
    if (!server.port) {
        return parsed;
    }
    if (kind == TOriginKind::HostOnly) {
        // The engine drops whatever stands there; an entry that names a port means another origin
        // than the one its URLs have.
        parsed.bare = false;
        return parsed;
    }
    const std::optional<std::wstring> port = SpecialPortText(scheme, *server.port);
    if (!port) {
        return std::nullopt;
    }
    parsed.origin += *port;
    return parsed;
}

// The URL inside a blob: URL as the browser reads it: blanks around it are dropped, but a control
// character before it is not (the browser has percent-encoded it in the blob: URL).
std::wstring_view InnerUrl(std::wstring_view rest) {
    while (!rest.empty() && rest.front() == L' ') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.back() == L' ') {
        rest.remove_suffix(1);
    }
    return rest;
}

// The origin of `url` after what the parser drops first; for a blob: URL that of the URL inside
// it, when `innerAllowed`.
std::optional<TParsedOrigin> ParseCleanOrigin(std::wstring_view url, bool innerAllowed,
                                              TStandardSchemes standard) {
    const std::optional<TSchemeSplit> split = SplitScheme(url);
    if (!split) {
        return std::nullopt;
    }
    const TOriginKind kind = OriginKindOf(split->scheme, standard);
    if (kind == TOriginKind::Inner) {
        std::optional<TParsedOrigin> inner =
            innerAllowed ? ParseCleanOrigin(InnerUrl(split->rest), false, standard) : std::nullopt;
        if (inner) {
            inner->bare = false;
        }
        return inner;
    }
    if (kind == TOriginKind::None) {
        return std::nullopt;
    }
    return ParseAuthorityOrigin(split->scheme, kind, split->rest);
}

std::optional<TParsedOrigin> ParseOrigin(std::wstring_view url, bool innerAllowed,
                                         TStandardSchemes standard) {
    return ParseCleanOrigin(DropIgnored(url), innerAllowed, standard);
}

} // namespace

bool IsSchemeName(std::wstring_view text) {
    if (text.empty() || !IsAsciiAlpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end(), [](wchar_t c) {
        return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == L'+' || c == L'-' || c == L'.';
    });
}

bool IsBrowserScheme(std::wstring_view scheme) {
    return IsSpecial(scheme) || scheme == L"blob" || HasNoHostOrigin(scheme);
}

bool HasTupleOrigins(std::wstring_view scheme, TStandardSchemes standard) {
    const TOriginKind kind = OriginKindOf(scheme, standard);
    return kind == TOriginKind::Special || kind == TOriginKind::HostOnly;
}

std::optional<std::wstring> UrlScheme(std::wstring_view url) {
    std::optional<TSchemeSplit> split = SplitScheme(DropIgnored(url));
    return split ? std::optional<std::wstring>(std::move(split->scheme)) : std::nullopt;
}

std::optional<std::wstring> TupleOriginOf(std::wstring_view url, TStandardSchemes standard) {
    std::optional<TParsedOrigin> parsed = ParseOrigin(url, true, standard);
    return parsed ? std::optional<std::wstring>(std::move(parsed->origin)) : std::nullopt;
}

std::optional<std::wstring> ListedOriginOf(std::wstring_view entry, TStandardSchemes standard) {
    std::optional<TParsedOrigin> parsed = ParseOrigin(entry, false, standard);
    if (!parsed || !parsed->bare) {
        return std::nullopt;
    }
    return std::move(parsed->origin);
}

bool TIpcOriginList::Readable() const {
    return std::all_of(entries.begin(), entries.end(),
                       [](const TListedEntry& entry) { return entry.origin.has_value(); });
}

bool TIpcOriginList::Allows(std::wstring_view frameUrl, TStandardSchemes standard) const {
    if (!restricted) {
        return true;
    }
    if (!Readable()) {
        return false;
    }
    const std::optional<std::wstring> origin = TupleOriginOf(frameUrl, standard);
    return origin && std::any_of(entries.begin(), entries.end(),
                                 [&](const TListedEntry& entry) { return entry.origin == origin; });
}

TIpcOriginList ParseIpcOriginList(std::optional<std::wstring_view> value,
                                  TStandardSchemes standard) {
    TIpcOriginList list;
    if (!value) {
        return list;
    }
    list.restricted = true;
    for (const std::wstring_view entry : SwitchListEntries(*value)) {
        list.entries.push_back({std::wstring(entry), ListedOriginOf(entry, standard)});
    }
    return list;
}
