#include "WholeOutput.h"

#include <gtest/gtest.h>

// The varying parts of a whole output are named where they stand, and nowhere else: a process id
// that happens to equal a number inside a file name or a path leaves that name as it is (in a
// fresh Wine prefix the test's own process id is as small as 32, the bitness in "config32.xml").
TEST(Normalised, NamesEachVaryingPartOnlyWhereItStands) {
    const struct {
        const char* name;
        std::wstring text;
        std::vector<wrentest::Variable> variables;
        std::wstring expected;
    } cases[] = {
        {"a process id in its column keeps the column's width",
         L"     1  12:34:56.789      32  Found config at : C:\\x\\config32.xml",
         {{L"32", L"<L1>"}},
         L"     1  hh:mm:ss.mmm    <L1>  Found config at : C:\\x\\config32.xml"},
        {"a number inside a path, a file name or a word is not the process id",
         L"Main\\3.1\\32\\Wrenmail32.exe x32 32_ /32/ 132 321",
         {{L"32", L"<pid>"}},
         L"Main\\3.1\\32\\Wrenmail32.exe x32 32_ /32/ 132 321"},
        {"a size in brackets or at the end of a line",
         L"ok the file is there (4096 bytes)\n4096",
         {{L"4096", L"<size>"}},
         L"ok the file is there (<size> bytes)\n<size>"},
        {"a folder inside another is named by the longer",
         L"C:\\a\\b\\file and C:\\a\\other",
         {{L"C:\\a", L"<a>"}, {L"C:\\a\\b", L"<b>"}},
         L"<b>\\file and <a>\\other"},
        {"times of day, but not a longer run of digits",
         L"at 23:59:59.999 and 123:59:59.999",
         {},
         L"at hh:mm:ss.mmm and 123:59:59.999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrentest::Normalised(c.text, c.variables), c.expected);
    }
}
