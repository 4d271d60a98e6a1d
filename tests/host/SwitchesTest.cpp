// The switch reader and the integer rule (pure functions).
#include "Switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

struct IntegerCase {
    const wchar_t* text;
    int32_t expected;
};

TEST(SwitchIntegerValue, FollowsTheIntegerRule) {
    const IntegerCase cases[] = {
        {L"4", 4},
        {L"0", 0},
        {L"007", 7},
        {L"+12", 12},
        {L"-3", -3},
        {L"   5", 5},
        {L"2147483647", 2147483647},
        {L"-2147483648", INT32_MIN},
        {L"2147483648", 0},
        {L"-2147483649", 0},
        {L"12345678901", 0},  // eleven digits
        {L"00000000012", 12}, // eleven digits, small value
        {L"", 0},
        {L" ", 0},
        {L"-", 0},
        {L"3lines", 0}, // trailing letters
        {L"3 ", 0},     // trailing blank
        {L"1.5", 0},
        {L"- 3", 0},
        {L"$10", 16},
        {L"$ff", 255},
        {L"$FF", 255},
        {L"x1F", 31},
        {L"X1f", 31},
        {L"0x10", 16},
        {L"0X10", 16},
        {L"-$10", -16},
        {L"-0x1", -1},
        {L"$FFFFFFFF", -1}, // the bit pattern
        {L"$80000000", INT32_MIN},
        {L"$7FFFFFFF", INT32_MAX},
        {L"$000000001", 1}, // leading zeros do not count against the range
        {L"$100000000", 0}, // more than 32 bits
        {L"$", 0},
        {L"0x", 0},
        {L"$1g", 0},
        {L"0x-1", 0},
        {L"--1", 0},
        {L"1e3", 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value \"" << c.text << "\"");
        EXPECT_EQ(SwitchIntegerValue(c.text), c.expected);
    }
}

TEST(FindSwitchValue, MatchesNameWithEqualsSignInAnyCaseFirstOccurrenceCounts) {
    const std::vector<std::wstring> arguments = {
        L"--wm-wheel-lines",     // no equals sign: not the switch
        L"-wm-wheel-lines=9",    // one dash: not the switch
        L"--WM-Wheel-Lines=5",   // counts
        L"--wm-wheel-lines=6",   // second occurrence: ignored
        L"--wm-cef-dir=a=b",     // value keeps further equals signs
        L"--wm-wheel-listener=", // empty value
        L"--wm-wheel-linesX=7",
    };
    EXPECT_EQ(FindSwitchValue(arguments, L"wm-wheel-lines"), L"5");
    EXPECT_EQ(FindSwitchValue(arguments, L"wm-cef-dir"), L"a=b");
    EXPECT_EQ(FindSwitchValue(arguments, L"wm-wheel-listener"), L"");
    EXPECT_EQ(FindSwitchValue(arguments, L"type"), L"");
    EXPECT_EQ(FindSwitchValue({}, L"type"), L"");
    // An empty value is a present switch; a switch that is not there is nothing.
    EXPECT_EQ(FindSwitch(arguments, L"wm-wheel-listener"), std::optional<std::wstring>(L""));
    EXPECT_EQ(FindSwitch(arguments, L"wm-wheel-lines"), std::optional<std::wstring>(L"5"));
    EXPECT_EQ(FindSwitch(arguments, L"type"), std::nullopt);
}

TEST(SwitchListEntries, SplitsAtEverySemicolonAndTrimsBlanks) {
    const struct {
        const wchar_t* value;
        std::vector<std::wstring_view> entries;
    } rows[] = {
        {L"", {}},
        {L" ", {L""}},
        {L"a", {L"a"}},
        {L" a ; b:c,d ", {L"a", L"b:c,d"}},
        {L"a;", {L"a", L""}},
        {L";a", {L"", L"a"}},
        {L";;", {L"", L"", L""}},
        {L"http://a;b.test", {L"http://a", L"b.test"}},
        {L"a\t;b", {L"a\t", L"b"}}, // only blanks are trimmed
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "value \"" << row.value << "\"");
        EXPECT_EQ(SwitchListEntries(row.value), row.entries);
    }
}

TEST(FindLastSwitchValue, LastOccurrenceCounts) {
    const std::vector<std::wstring> arguments = {L"--type=gpu-process", L"--TYPE=renderer",
                                                 L"--type"};
    EXPECT_EQ(FindLastSwitchValue(arguments, L"type"), L"renderer");
    EXPECT_EQ(FindLastSwitchValue({}, L"type"), L"");
}

} // namespace
