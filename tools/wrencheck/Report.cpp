/*
 * Formats the report's lines and writes them to standard output. Ok, Failed and ErrorText only
 * build text; Print alone writes it and adds the line end.
 */
#include "Report.h"

#include "wren/ConsoleText.h"
#include "wren/SystemError.h"

#include <windows.h>

void Print(const std::wstring& line) {
    wren::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), line + L"\n");
}

std::wstring Ok(const std::wstring& text) {
    return L"  ok    " + text;
}

std::wstring Failed(const std::wstring& text) {
    return L"  FAIL  " + text;
}

std::wstring ErrorText(unsigned long code) {
    return L"error " + std::to_wstring(code) + L": " + wren::SystemErrorText(code);
}

// `text` must not be null.
std::wstring RuntimeText(const char* text) {
    constexpr std::size_t kMost = 128;
    std::wstring result;
    std::size_t i = 0;
    for (; i < kMost && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        result += c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
    }
    // At the limit this looks at the character after the 128th: a text of exactly 128 ends there
    // and gets no dots.
    return text[i] == '\0' ? result : result + L"...";
}
