#pragma once
#include <string>
#include <string_view>

namespace wren {

// UTF-16 text as UTF-8 bytes (unpaired surrogates become U+FFFD).
std::string Utf8(std::wstring_view text);

} // namespace wren
