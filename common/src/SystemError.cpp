/*
 * Fetches a system message into a buffer that the system allocates, then copies it without its
 * trailing characters.
 */
#include "wren/SystemError.h"

#include <windows.h>

#include <memory>

namespace wren {

std::wstring TrimSystemText(std::wstring text) {
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

std::wstring SystemErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Owned before the checks, so each return frees the buffer with LocalFree; a null pointer is
    // not passed to it.
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(buffer, &LocalFree);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    return TrimSystemText(std::wstring(buffer, length));
}

} // namespace wren
