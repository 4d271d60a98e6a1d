/*
 * Picks the encoding by asking for the console mode, which fails for files and pipes; a failed or
 * short write goes unreported.
 */
#include "wren/ConsoleText.h"

#include "wren/Utf8.h"

#include <string>

namespace wren {

void WriteText(HANDLE out, std::wstring_view text) {
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Utf8(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace wren
