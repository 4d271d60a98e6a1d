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
