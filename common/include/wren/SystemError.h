#pragma once
#include <cstdint>
#include <string>

namespace wren {

// The system's message text for an error code, in the user's language, with trailing blanks,
// control characters and full stops removed. Empty when the system has no text for it.
std::wstring SystemErrorText(std::uint32_t code);

// Removes trailing characters with codes 0 to 32 and full stops (the system's texts end with
// ".\r\n"). Pure; used by SystemErrorText.
std::wstring TrimSystemText(std::wstring text);

} // namespace wren
