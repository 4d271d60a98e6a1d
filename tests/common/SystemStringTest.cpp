/*
 * Checks the grow-and-retry reading of system strings, first against a fake call that logs the
 * buffer sizes it is offered, then against the real GetCurrentDirectoryW.
 */
#include "wren/SystemString.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A system call as ReadSystemString expects it, answering with `text`: the length written when it
// fits the offered buffer with its NUL, else the size needed; 0 when it fails.
struct FakeCall {
    std::wstring text;
    bool fails = false;
    // The buffer sizes in call order, which show how often the reader asked and with how much
    // room.
    std::vector<DWORD> offered;

    DWORD operator()(DWORD size, wchar_t* buffer) {
        offered.push_back(size);
        if (fails) {
            return 0;
        }
        // Equality is too small as well, since the NUL needs a place: 260 characters in a buffer
        // of 260 ask for 261.
        if (text.size() >= size) {
            return static_cast<DWORD>(text.size() + 1);
        }
        text.copy(buffer, text.size());
        buffer[text.size()] = L'\0';
        return static_cast<DWORD>(text.size());
    }
};

TEST(SystemString, GrowsTheBufferUntilTheWholeTextFits) {
    const struct {
        const char* name;
        std::wstring text;
        bool fails;
        std::vector<DWORD> offered;
    } cases[] = {
        {"fits at once", L"C:\\Users\\a", false, {MAX_PATH}},
        {"exactly MAX_PATH characters need one more",
         std::wstring(MAX_PATH, L'x'),
         false,
         {MAX_PATH, MAX_PATH + 1}},
        {"a long path", std::wstring(1000, L'y'), false, {MAX_PATH, 1001}},
        {"the call fails", L"", true, {MAX_PATH}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FakeCall call{row.text, row.fails, {}};
        // std::ref makes the reader use this very object; a copy would take the log of sizes with
        // it.
        EXPECT_EQ(wren::ReadSystemString(std::ref(call)), row.text);
        EXPECT_EQ(call.offered, row.offered);
    }
}

TEST(SystemString, ReadsTheCurrentFolderWhole) {
    const std::wstring folder = wren::ReadSystemString(GetCurrentDirectoryW);
    ASSERT_FALSE(folder.empty());
    // A NUL at the end would mean that the terminator was counted as text.
    EXPECT_NE(folder.back(), L'\0');
    EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

} // namespace
