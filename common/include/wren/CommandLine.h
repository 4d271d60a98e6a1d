#pragma once
// The command-line item rule that both programs use to read their own command line. Pure: no
// Windows calls, so it is tested and fuzzed anywhere.
//
//  - characters with codes 1 to 32 separate items;
//  - where an item could begin, a pair of double quotes is skipped like a separator;
//  - inside an item a double quote opens a quoted section that runs to the next double quote or
//    to the end of the line; the quotes are not part of the item; there is no escape character;
//  - an item that comes out empty (only possible at the end of the line) ends the list.

#include <string>
#include <string_view>
#include <vector>

namespace wren {

struct CommandLineItem {
    std::wstring text;   // the item without its quote characters
    std::size_t end = 0; // position just after the item in the line
};

// Reads the item that begins at or after `pos` (separators and empty quote pairs skipped).
CommandLineItem NextCommandLineItem(std::wstring_view line, std::size_t pos);

// All items of the line, the program item first; stops at the first empty item.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// The items after the program item.
std::vector<std::wstring> CommandLineArguments(std::wstring_view line);

// The rest of the line after the program item, unchanged: it begins with the separator that
// ended the program item, or is empty.
std::wstring_view CommandLineTail(std::wstring_view line);

// ASCII-only upper-casing: a to z become A to Z, every other character stays as it is.
std::wstring AsciiUpper(std::wstring_view text);

// ASCII-only lower-casing: A to Z become a to z, every other character stays as it is.
std::wstring AsciiLower(std::wstring_view text);

// Equality with ASCII letters compared without regard to case; every other character exact.
bool AsciiEqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

} // namespace wren
