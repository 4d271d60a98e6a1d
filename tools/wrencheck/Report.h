#pragma once
// How Wrencheck prints its explanations: one line a step result, "ok" or "FAIL" in front.

#include <string>

// Writes a line to standard output.
void Print(const std::wstring& line);

std::wstring Ok(const std::wstring& text);
std::wstring Failed(const std::wstring& text);

// "error <code>: <the system's text>".
std::wstring ErrorText(unsigned long code);
