#pragma once
// Texts that the system writes into a buffer of the caller's.

#include <windows.h>

#include <functional>
#include <string>

namespace wren {

// The text that `call(size, buffer)` writes, for the system calls that return the length written,
// or the size needed (with the closing NUL) when the buffer is too small, and 0 when they fail:
// GetFullPathNameW, GetCurrentDirectoryW, GetTempPathW. The buffer grows until the text fits, so
// paths longer than MAX_PATH come out whole. Empty when the call fails.
std::wstring ReadSystemString(const std::function<DWORD(DWORD size, wchar_t* buffer)>& call);

} // namespace wren
