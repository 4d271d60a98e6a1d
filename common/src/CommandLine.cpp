/*
 * Cuts a command line into items by one scanning rule. NextCommandLineItem skips to an item, drops
 * its quotes and reports where it stopped. SplitCommandLine feeds that position back in until an
 * item comes out empty, while CommandLineTail cuts the line there after the first item. The ASCII
 * case helpers stand apart from the scan.
 */
#include "wren/CommandLine.h"

namespace wren {
namespace {

bool IsSeparator(wchar_t c) { return c >= 1 && c <= 32; }

// Skips separators and pairs of double quotes, in any mix, from `pos`.
std::size_t SkipToItem(std::wstring_view line, std::size_t pos) {
    for (;;) {
        while (pos < line.size() && IsSeparator(line[pos])) {
            ++pos;
        }
        // Only a full pair is skipped: in """a b" the first two quotes go and the third opens the
        // section.
        if (pos + 1 < line.size() && line[pos] == L'"' && line[pos + 1] == L'"') {
            pos += 2;
            continue;
        }
        return pos;
    }
}

// The item's characters run while the code is above 32; a quote opens a section that runs to
// the next quote (inclusive) or to the end. A NUL also ends the line.
bool IsItemChar(wchar_t c) { return c > 32; }

} // namespace

CommandLineItem NextCommandLineItem(std::wstring_view line, std::size_t pos) {
    CommandLineItem item;
    pos = SkipToItem(line, pos);
    // A quoted section can start in mid-item, so a"b c"d e gives the text ab cd and end 7, the
    // index of the space after d.
    while (pos < line.size() && IsItemChar(line[pos])) {
        if (line[pos] == L'"') {
            ++pos;
            while (pos < line.size() && line[pos] != L'"' && line[pos] != L'\0') {
                item.text.push_back(line[pos]);
                ++pos;
            }
            if (pos < line.size() && line[pos] == L'"') {
                ++pos;
            }
        } else {
            item.text.push_back(line[pos]);
            ++pos;
        }
    }
    item.end = pos;
    return item;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
    std::vector<std::wstring> items;
    std::size_t pos = 0;
    for (;;) {
        CommandLineItem item = NextCommandLineItem(line, pos);
        // At the end of the line or at a NUL the position no longer advances, so going on would
        // loop forever.
        if (item.text.empty()) {
            return items;
        }
        pos = item.end;
        items.push_back(std::move(item.text));
    }
}

std::vector<std::wstring> CommandLineArguments(std::wstring_view line) {
    std::vector<std::wstring> items = SplitCommandLine(line);
    if (!items.empty()) {
        items.erase(items.begin());
    }
    return items;
}

std::wstring_view CommandLineTail(std::wstring_view line) {
    // The end never exceeds the line's size, so substr cannot throw; the result still points into
    // the caller's characters.
    const std::size_t end = NextCommandLineItem(line, 0).end;
    return line.substr(end);
}

std::wstring AsciiUpper(std::wstring_view text) {
    std::wstring result(text);
    for (wchar_t& c : result) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return result;
}

std::wstring AsciiLower(std::wstring_view text) {
    std::wstring result(text);
    for (wchar_t& c : result) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return result;
}

bool AsciiEqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

} // namespace wren
