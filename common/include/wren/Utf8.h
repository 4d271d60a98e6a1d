#pragma once
#include <string>
#include <string_view>

namespace wren {

// UTF-16 text as UTF-8 bytes (unpaired surrogates become U+FFFD).
std::string Utf8(std::wstring_view text);

// UTF-8 bytes as UTF-16 text (invalid sequences become U+FFFD).
std::wstring Utf16(std::string_view bytes);

} // namespace wren
