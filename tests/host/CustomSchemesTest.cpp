// The value of "wm-custom-schemes" (pure functions): which entries are registered, with which
// options, and why the others are not.
#include "CustomSchemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds switch values to ParseCustomSchemes and checks the list that comes back, then passes such
// lists on to StandardSchemeNames and single option masks to SchemeOptionsText. The parser reports
// rejected entries beside the good ones, each with its problem, so a row here stands for one entry
// of the value, in the order written. Name and options of a row are compared only where the
// problem is kOk; in the other rows they merely illustrate the entry.
struct TSchemeRow {
    std::wstring name; // empty for a malformed entry
    int options;
    TSchemeProblem problem;
};

// The bit values are spelled out here, so a parser that moves a bit fails these tests. Options add
// up: standard, secure, cors-enabled and fetch-enabled give 1 + 8 + 16 + 64 = 89.
constexpr int kStandard = 1 << 0;
constexpr int kLocal = 1 << 1;
constexpr int kDisplayIsolated = 1 << 2;
constexpr int kSecure = 1 << 3;
constexpr int kCorsEnabled = 1 << 4;
constexpr int kCspBypassing = 1 << 5;
constexpr int kFetchEnabled = 1 << 6;
constexpr auto kOk = TSchemeProblem::None;

// An empty value yields no entries at all, yet the gap in ";;" between two entries yields one with
// the problem Empty. Likewise "wrenmail" alone is fine with options 0, while "wrenmail:" is an
// UnknownOption, because a colon or comma must be followed by a word.
TEST(ParseCustomSchemes, GivesEachEntryItsSchemeAndOptionsOrItsProblem) {
    const struct {
        const wchar_t* value;
        std::vector<TSchemeRow> entries;
    } rows[] = {
        {L"", {}},
        {L"wrenmail", {{L"wrenmail", 0, kOk}}},
        {L"wrenmail:standard,secure,cors-enabled,fetch-enabled;wrenmail-res:standard,local",
         {{L"wrenmail", kStandard | kSecure | kCorsEnabled | kFetchEnabled, kOk},
          {L"wrenmail-res", kStandard | kLocal, kOk}}},
        {L"x:standard,local,display-isolated,secure,cors-enabled,csp-bypassing,fetch-enabled",
         {{L"x",
           kStandard | kLocal | kDisplayIsolated | kSecure | kCorsEnabled | kCspBypassing |
               kFetchEnabled,
           kOk}}},
        // Letter case of names and words, blanks around an entry, a word given twice.
        {L" WrenMail:Standard,SECURE ; a.b+c-d:local,local ",
         {{L"wrenmail", kStandard | kSecure, kOk}, {L"a.b+c-d", kLocal, kOk}}},
        // Malformed entries are not registered; the others are.
        {L"wrenmail:standard;;bad name:standard;1x;-x:local;wrenmail-res:standard,locale",
         {{L"wrenmail", kStandard, kOk},
          {L"", 0, TSchemeProblem::Empty},
          {L"", 0, TSchemeProblem::NotASchemeName},
          {L"", 0, TSchemeProblem::NotASchemeName},
          {L"", 0, TSchemeProblem::NotASchemeName},
          {L"wrenmail-res", kStandard, TSchemeProblem::UnknownOption}}},
        {L"wrenmail:;x:standard,;y:,standard",
         {{L"wrenmail", 0, TSchemeProblem::UnknownOption},
          {L"x", kStandard, TSchemeProblem::UnknownOption},
          {L"y", 0, TSchemeProblem::UnknownOption}}},
        {L"https:standard;blob;FILE:local;about;data;javascript;filesystem;ws;wss;ftp;http",
         {{L"https", 0, TSchemeProblem::BrowserScheme},
          {L"blob", 0, TSchemeProblem::BrowserScheme},
          {L"file", 0, TSchemeProblem::BrowserScheme},
          {L"about", 0, TSchemeProblem::BrowserScheme},
          {L"data", 0, TSchemeProblem::BrowserScheme},
          {L"javascript", 0, TSchemeProblem::BrowserScheme},
          {L"filesystem", 0, TSchemeProblem::BrowserScheme},
          {L"ws", 0, TSchemeProblem::BrowserScheme},
          {L"wss", 0, TSchemeProblem::BrowserScheme},
          {L"ftp", 0, TSchemeProblem::BrowserScheme},
          {L"http", 0, TSchemeProblem::BrowserScheme}}},
        // The first entry of a scheme counts; a malformed one does not take the name.
        {L"wrenmail:local;WRENMAIL:standard;x:typo;x:standard",
         {{L"wrenmail", kLocal, kOk},
          {L"wrenmail", kStandard, TSchemeProblem::NamedBefore},
          {L"x", 0, TSchemeProblem::UnknownOption},
          {L"x", kStandard, kOk}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "value \"" << row.value << "\"");
        const std::vector<TCustomScheme> schemes = ParseCustomSchemes(row.value);
        // Must stop the test on a mismatch: the loop below runs to schemes.size() and indexes
        // row.entries with the same i, so a surplus entry would read past the end.
        ASSERT_EQ(schemes.size(), row.entries.size());
        for (std::size_t i = 0; i < schemes.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "entry " << i << " \"" << schemes[i].text << "\"");
            EXPECT_EQ(schemes[i].problem, row.entries[i].problem);
            if (row.entries[i].problem == kOk) {
                EXPECT_EQ(schemes[i].name, row.entries[i].name);
                EXPECT_EQ(schemes[i].options, row.entries[i].options);
            }
        }
    }
}

// Name matching ignores case, but text and word keep the capital L of "Locale", so a message can
// quote what was typed. Only the blanks around the entry are dropped.
TEST(ParseCustomSchemes, NamesTheUnknownWordAndKeepsTheEntryAsWritten) {
    const std::vector<TCustomScheme> schemes = ParseCustomSchemes(L" wrenmail:standard,Locale ");
    ASSERT_EQ(schemes.size(), 1u);
    EXPECT_EQ(schemes[0].text, L"wrenmail:standard,Locale");
    EXPECT_EQ(schemes[0].word, L"Locale");
}

TEST(StandardSchemeNames, AreTheWellFormedStandardEntries) {
    // Only a and c remain: b lacks the standard option, d has an unknown word, the second a is
    // NamedBefore and https is a BrowserScheme. The names keep the order of the entries.
    EXPECT_EQ(
        StandardSchemeNames(ParseCustomSchemes(
            L"a:standard;b:local;c:secure,standard;d:standard,typo;a:standard;https:standard")),
        (std::vector<std::wstring>{L"a", L"c"}));
}

TEST(SchemeOptionsText, NamesTheWordsInBitOrder) {
    EXPECT_EQ(SchemeOptionsText(0), L"no options");
    // The mask is 64 + 1 + 8 = 73; the words come out from the lowest bit up, whatever order the
    // flags were combined in.
    EXPECT_EQ(SchemeOptionsText(kFetchEnabled | kStandard | kSecure),
              L"standard, secure, fetch-enabled");
}

} // namespace
