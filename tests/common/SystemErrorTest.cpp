/*
 * Checks that system message texts lose their trailing punctuation and line break.
 */
#include "wren/SystemError.h"

#include <windows.h>

#include <gtest/gtest.h>

TEST(SystemErrorText, TrimsTrailingBlanksControlCharactersAndFullStops) {
    EXPECT_EQ(wren::TrimSystemText(L"The file is gone. \r\n"), L"The file is gone");
    // The full stop inside a.b stays, since trimming works from the end and stops at b.
    EXPECT_EQ(wren::TrimSystemText(L"a.b..\t."), L"a.b");
    EXPECT_EQ(wren::TrimSystemText(L" .\r\n"), L"");
}

TEST(SystemErrorText, ComesFromTheSystemMessageTable) {
    const std::wstring text = wren::SystemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'.');
    EXPECT_NE(text.back(), L'\n');
}
