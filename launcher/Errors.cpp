/*
 * Turns Windows error codes into exceptions: the raise functions throw an EOSError, whose
 * constructor looks up the system's text and formats it into the message that the base class
 * stores.
 */
#include "Errors.h"

#include "wren/SystemError.h"

#include <windows.h>

namespace {
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // what() is for debugging only
}
} // namespace

// The base is initialised first, so both strings are still intact for the joined text when the
// members then move from them.
Exception::Exception(std::wstring className, std::wstring message)
    : std::runtime_error(Narrow(className + L": " + message)), className_(std::move(className)),
      message_(std::move(message)) {}

std::wstring OSErrorMessage(std::uint32_t code, const std::wstring& systemText) {
    if (code == 0) {
        return L"A call to an OS function failed";
    }
    return L"System Error.  Code: " + std::to_wstring(code) + L".\r\n" + systemText;
}

EOSError::EOSError(std::uint32_t code)
    : Exception(L"EOSError", OSErrorMessage(code, wren::SystemErrorText(code))), code_(code) {}

void RaiseOSError(std::uint32_t code) {
    throw EOSError(code);
}

void RaiseLastOSError() {
    RaiseOSError(GetLastError());
}
