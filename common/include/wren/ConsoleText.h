#pragma once
// Text output of the console tools.

#include <windows.h>

#include <string_view>

namespace wren {

// Writes `text` to `out` (a standard handle): as UTF-16 when it is a console, as UTF-8 when it
// is redirected to a file or a pipe.
void WriteText(HANDLE out, std::wstring_view text);

} // namespace wren
