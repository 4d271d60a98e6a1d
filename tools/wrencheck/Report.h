#pragma once
// How Wrencheck prints its explanations: one line a step result, "ok" or "FAIL" in front.

#include <string>

// Writes a line to standard output.
void Print(const std::wstring& line);

std::wstring Ok(const std::wstring& text);
std::wstring Failed(const std::wstring& text);

// "error <code>: <the system's text>".
std::wstring ErrorText(unsigned long code);

// A string the engine runtime returned, as printable text: at most 128 characters are read,
// anything outside printable ASCII shows as "?", and "..." follows a text that goes on.
std::wstring RuntimeText(const char* text);
