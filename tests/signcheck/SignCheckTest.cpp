// CheckFileSignature against the fixtures that the build signs with its throw-away test PKI
// (cmake/TestPki.cmake, tests/signcheck/CMakeLists.txt).
#include "uSignCheck.h"

#include <wren/Handles.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

const std::wstring kPublisher = WRENSTART_PUBLISHER;
// The good leaf's subject is the publisher name with a legal form after it.
const std::wstring kGoodSignerName = kPublisher + L" Ltd";

std::wstring FixtureDir() {
    std::wstring exe(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(length);
    return exe.substr(0, exe.find_last_of(L'\\') + 1) + L"signcheck-fixtures";
}

std::wstring Fixture(const std::wstring& name) {
    return FixtureDir() + L"\\" + name;
}

// Wine's trust verification does not require the chain to end in a trusted root.
bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring Lowercase(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

struct Row {
    const char* name;
    std::wstring path;
    std::wstring publisher;
    bool expected;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class SignatureCheck : public testing::TestWithParam<Row> {};

TEST_P(SignatureCheck, GivesExpectedResult) {
    const Row& row = GetParam();
    EXPECT_EQ(CheckFileSignature(row.path, row.publisher), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SignatureCheck,
    testing::Values(
        // The signer's name contains the publisher name with further words.
        Row{"Good", Fixture(L"good.exe"), kPublisher, true},
        Row{"GoodSignerNamedExactly", Fixture(L"good.exe"), kGoodSignerName, true},
        Row{"GoodPublisherAtEndOfName", Fixture(L"good.exe"),
            kGoodSignerName.substr(kGoodSignerName.size() - 7), true},
        Row{"GoodPublisherLongerThanName", Fixture(L"good.exe"), kGoodSignerName + L" Inc", false},
        Row{"GoodPublisherInOtherCase", Fixture(L"good.exe"), Lowercase(kPublisher), false},
        Row{"GoodEmptyPublisher", Fixture(L"good.exe"), L"", false},
        Row{"Unsigned", Fixture(L"unsigned.exe"), kPublisher, false},
        Row{"ChangedAfterSigning", Fixture(L"changed.exe"), kPublisher, false},
        Row{"TwoCertificateEntries", Fixture(L"two-entries.exe"), kPublisher, false},
        Row{"SignerNameDiffersInCaseOnly", Fixture(L"case.exe"), kPublisher, false},
        // The same signature passes for its own name: only the letter case makes it fail.
        Row{"CaseSignerNamedInItsOwnCase", Fixture(L"case.exe"), Lowercase(kPublisher), true},
        Row{"SignerWithoutDisplayableName", Fixture(L"noname.exe"), kPublisher, false},
        // Entry lengths that cannot be right: false, without reading or allocating from them.
        Row{"EntryLengthShorterThanHeader", Fixture(L"length-short.exe"), kPublisher, false},
        Row{"EntryWithHeaderOnly", Fixture(L"length-header-only.exe"), kPublisher, false},
        Row{"EntryWithFourByteMessage", Fixture(L"length-message-4.exe"), kPublisher, false},
        Row{"EntryLengthBeyondFile", Fixture(L"length-beyond-file.exe"), kPublisher, false},
        Row{"EntryAndTableBeyondFile", Fixture(L"length-and-table-beyond-file.exe"), kPublisher,
            false},
        Row{"EntryLengthHuge", Fixture(L"length-huge.exe"), kPublisher, false},
        Row{"MissingFile", Fixture(L"missing.exe"), kPublisher, false},
        Row{"Folder", FixtureDir(), kPublisher, false}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(SignatureCheckRoots, SelfSignedSignerWithPublisherNameFails) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine's WinVerifyTrust does not require the signer's chain to end in a "
                        "trusted root, so a self-signed signer passes there; this case needs a "
                        "platform that enforces trusted roots";
    }
    EXPECT_FALSE(CheckFileSignature(Fixture(L"selfsigned.exe"), kPublisher));
}

// The check opens the file with read sharing only: a file that someone holds open for writing
// is refused, and readers do not get in the way.
TEST(SignatureCheckSharing, FileOpenForWritingFails) {
    wchar_t tempDir[MAX_PATH];
    wchar_t copy[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tempDir), 0u);
    ASSERT_NE(GetTempFileNameW(tempDir, L"sig", 0, copy), 0u);
    ASSERT_TRUE(CopyFileW(Fixture(L"good.exe").c_str(), copy, FALSE));

    {
        const wren::UniqueHandle reader(
            CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(CheckFileSignature(copy, kPublisher));
    }
    {
        const wren::UniqueHandle writer(CreateFileW(copy, GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_FALSE(CheckFileSignature(copy, kPublisher));
    }
    EXPECT_TRUE(CheckFileSignature(copy, kPublisher));
    DeleteFileW(copy);
}

} // namespace
