/*
 * Checks the UTF-8 and UTF-16 conversions in both directions on one table, then the malformed
 * inputs, which cannot make the round trip.
 */
#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8, ConvertsBothWaysAndReplacesWhatCannotBeCarried) {
    const struct {
        const char* name;
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {"empty", L"", ""},
        {"ASCII", L"Found config", "Found config"},
        {"two and three bytes", L"\u00c4 \u2709", "\xc3\x84 \xe2\x9c\x89"},
        {"a pair of surrogates", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wren::Utf8(row.text), row.bytes);
        EXPECT_EQ(wren::Utf16(row.bytes), row.text);
    }
    // The lone surrogate turns into U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(wren::Utf8(L"a\xd800"), "a\xef\xbf\xbd") << "an unpaired surrogate";
    EXPECT_EQ(wren::Utf16("a\xff"), L"a\xfffd") << "a byte that is no UTF-8";
}
