/*
 * Runs a table of command lines through SplitCommandLine, CommandLineTail and CommandLineArguments
 * and compares the results with one row, so that the three readings of a line must agree. Every
 * row becomes a test of its own, named after the row. A separate test covers the case folding,
 * which touches ASCII letters alone.
 */
#include "wren/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line and its expected readings; the expected arguments are not stored but derived from
// `items` without its first entry.
struct SplitCase {
    const char* name;
    std::wstring line;
    std::vector<std::wstring> items; // program item first
    // The text behind the program item as written, separators and quotes included.
    std::wstring tail;
};

// Quotes group and vanish: C:\Pro"gram Fi"les\a.exe is one item with a blank in it, while the two
// blanks before x survive in the tail.
const SplitCase kSplitCases[] = {
    {"program only", L"a.exe", {L"a.exe"}, L""},
    {"plain arguments", L"a.exe x y", {L"a.exe", L"x", L"y"}, L" x y"},
    {"quoted program with blanks", L"\"C:\\Program Files\\a.exe\" x",
     {L"C:\\Program Files\\a.exe", L"x"}, L" x"},
    {"quoted section in the middle", L"C:\\Pro\"gram Fi\"les\\a.exe  x",
     {L"C:\\Program Files\\a.exe", L"x"}, L"  x"},
    {"leading blanks and empty quote pairs", L"  \"\" \"\"a.exe x", {L"a.exe", L"x"}, L" x"},
    {"empty quote pairs between arguments", L"a.exe \"\" x \"\"\"\" y", {L"a.exe", L"x", L"y"},
     L" \"\" x \"\"\"\" y"},
    {"tab after the program item stays in the tail", L"a.exe\tx", {L"a.exe", L"x"}, L"\tx"},
    {"other control characters separate", L"a.exe\x01x\x1fy", {L"a.exe", L"x", L"y"},
     L"\x01x\x1fy"},
    {"unclosed quote makes the whole line the program", L"\"a.exe x y", {L"a.exe x y"}, L""},
    {"unclosed quote in an argument runs to the end", L"a.exe \"x y", {L"a.exe", L"x y"},
     L" \"x y"},
    {"separators only after the program", L"a.exe \t  ", {L"a.exe"}, L" \t  "},
    {"lone quote at the end ends the list", L"a.exe x \"", {L"a.exe", L"x"}, L" x \""},
    {"backslash is no escape", L"a.exe \"x\\\" y", {L"a.exe", L"x\\", L"y"}, L" \"x\\\" y"},
    {"quoted blank is an item", L"a.exe \" \" y", {L"a.exe", L" ", L"y"}, L" \" \" y"},
    {"empty line", L"", {}, L""},
    {"separators only", L"  \t ", {}, L""},
    {"caller left out the program item", L"DIAG -waitfinish", {L"DIAG", L"-waitfinish"},
     L" -waitfinish"},
};

class CommandLineRule : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineRule, SplitsItemsAndKeepsTheTailUnchanged) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(wren::SplitCommandLine(c.line), c.items);
    EXPECT_EQ(std::wstring(wren::CommandLineTail(c.line)), c.tail);
    // An empty line has no program item to skip, and begin() + 1 on an empty vector would be
    // undefined.
    std::vector<std::wstring> arguments(c.items.empty() ? c.items.begin() : c.items.begin() + 1,
                                        c.items.end());
    EXPECT_EQ(wren::CommandLineArguments(c.line), arguments);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineRule, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) {
                             // googletest accepts letters, digits and underscores in these names,
                             // so "program only" becomes program_only. Two rows must not become
                             // equal this way.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // The cast keeps a negative char away from isalnum, where it
                                 // would be undefined.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(wren::AsciiUpper(L"diag-\u00e9z"), L"DIAG-\u00e9Z");
    EXPECT_EQ(wren::AsciiLower(L"HTTPS-\u00c9Z"), L"https-\u00c9z");
    EXPECT_TRUE(wren::AsciiEqualsIgnoreCase(L"WaitFinish", L"waitfinish"));
    // These two differ in case alone but lie outside ASCII, so they stay unequal.
    EXPECT_FALSE(wren::AsciiEqualsIgnoreCase(L"\u00e9", L"\u00c9"));
    EXPECT_FALSE(wren::AsciiEqualsIgnoreCase(L"diag", L"diag "));
}

} // namespace
