/*
 * Turns printed text into a form that is the same on every run, and builds the expected texts to
 * compare it with. Normalised names the times of day first, then each variable's value, by one of
 * two replacements: a value of digits must stand alone as a number, while any other value is
 * replaced wherever it occurs. The remaining functions work on lists of lines.
 */
#include "WholeOutput.h"

#include <algorithm>

namespace wrentest {

namespace {

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool IsDigits(const std::wstring& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// A character that a number beside it belongs to: a digit, a letter, or a character of a file
// name or path ("config32.xml", "Main\3.1\32\"): a process id of 32 is not the 32 of a name.
bool JoinsANumber(wchar_t c) {
    return IsDigit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' ||
           c == L'\\' || c == L'/';
}

// "hh:mm:ss.mmm" at `at`.
bool IsTimeOfDay(const std::wstring& text, std::size_t at) {
    constexpr wchar_t kForm[] = L"00:00:00.000";
    constexpr std::size_t kLength = sizeof(kForm) / sizeof(kForm[0]) - 1;
    // The caller keeps `at` below the text's size, so this subtraction cannot wrap.
    if (text.size() - at < kLength) {
        return false;
    }
    for (std::size_t i = 0; i < kLength; ++i) {
        if (kForm[i] == L'0' ? !IsDigit(text[at + i]) : text[at + i] != kForm[i]) {
            return false;
        }
    }
    return true;
}

void NameTimesOfDay(std::wstring& text) {
    const std::wstring name = L"hh:mm:ss.mmm";
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The digit check keeps "123:59:59.999" whole: from its second character on it has the
        // form of a time.
        if (IsTimeOfDay(text, at) && (at == 0 || !IsDigit(text[at - 1]))) {
            text.replace(at, name.size(), name);
            at += name.size() - 1;
        }
    }
}

void NameNumber(std::wstring& text, const Variable& variable) {
    const std::size_t length = variable.value.size();
    for (std::size_t at = text.find(variable.value); at != std::wstring::npos;
         at = text.find(variable.value, at)) {
        const std::size_t end = at + length;
        if ((at > 0 && JoinsANumber(text[at - 1])) ||
            (end < text.size() && JoinsANumber(text[end]))) {
            at = end;
            continue;
        }
        std::size_t begin = at;
        while (begin > 0 && text[begin - 1] == L' ') {
            --begin;
        }
        // Right-aligned in a column: after a separator of two blanks or more.
        const std::size_t width = end - begin;
        // With six blanks before 32 the width is 8, so "<L1>" gets four blanks and the column
        // still ends at the same place. After a single blank, or when the name is wider than the
        // column, only the digits are replaced.
        const bool aligned = at - begin >= 2 && variable.name.size() <= width;
        const std::wstring name =
            aligned ? std::wstring(width - variable.name.size(), L' ') + variable.name
                    : variable.name;
        const std::size_t from = aligned ? begin : at;
        text.replace(from, end - from, name);
        // Searching goes on behind the inserted name, so a name that contains the value is not
        // replaced again.
        at = from + name.size();
    }
}

void NameText(std::wstring& text, const Variable& variable) {
    for (std::size_t at = text.find(variable.value); at != std::wstring::npos;
         at = text.find(variable.value, at + variable.name.size())) {
        text.replace(at, variable.value.size(), variable.name);
    }
}

} // namespace

std::wstring Normalised(std::wstring text, std::vector<Variable> variables) {
    // Times go first: a process id of 34 would otherwise be named inside "12:34:56.789", which
    // would then no longer be recognised as a time.
    NameTimesOfDay(text);
    // If "C:\a" went before "C:\a\b", the longer folder would no longer be found. Values of equal
    // length keep the caller's order.
    std::stable_sort(variables.begin(), variables.end(), [](const Variable& a, const Variable& b) {
        return a.value.size() > b.value.size();
    });
    for (const Variable& variable : variables) {
        // An empty value matches at every position, so replacing it would never end.
        if (variable.value.empty()) {
            continue;
        }
        if (IsDigits(variable.value)) {
            NameNumber(text, variable);
        } else {
            NameText(text, variable);
        }
    }
    return text;
}

std::vector<std::wstring> Normalised(std::vector<std::wstring> lines,
                                     const std::vector<Variable>& variables) {
    for (std::wstring& line : lines) {
        line = Normalised(std::move(line), variables);
    }
    return lines;
}

std::vector<std::wstring> RunsOnce(std::vector<std::wstring> lines) {
    // std::unique drops only equal neighbours: A A B A becomes A B A, so a line that returns later
    // still shows.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::wstring Lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += line + L"\n";
    }
    return text;
}

std::vector<std::wstring> Joined(std::initializer_list<std::vector<std::wstring>> parts) {
    std::vector<std::wstring> lines;
    for (const std::vector<std::wstring>& part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

} // namespace wrentest
