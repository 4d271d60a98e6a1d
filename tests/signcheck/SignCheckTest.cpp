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
    SignatureStep failingStep; // the step that decides a false result
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class SignatureCheck : public testing::TestWithParam<Row> {};

// The launcher's answer and the verdict that Wrencheck explains come from the same steps.
TEST_P(SignatureCheck, GivesExpectedResultAndFailingStep) {
    const Row& row = GetParam();
    EXPECT_EQ(CheckFileSignature(row.path, row.publisher), row.expected);
    const SignatureVerdict verdict = CheckSignatureSteps(row.path, row.publisher);
    EXPECT_EQ(verdict.Passed(), row.expected);
    EXPECT_EQ(verdict.step, row.expected ? SignatureStep::Passed : row.failingStep);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SignatureCheck,
    testing::Values(
        // The signer's name contains the publisher name with further words.
        Row{"Good", Fixture(L"good.exe"), kPublisher, true, SignatureStep::Passed},
        Row{"GoodSignerNamedExactly", Fixture(L"good.exe"), kGoodSignerName, true,
            SignatureStep::Passed},
        Row{"GoodPublisherAtEndOfName", Fixture(L"good.exe"),
            kGoodSignerName.substr(kGoodSignerName.size() - 7), true, SignatureStep::Passed},
        Row{"GoodPublisherLongerThanName", Fixture(L"good.exe"), kGoodSignerName + L" Inc", false,
            SignatureStep::Publisher},
        Row{"GoodPublisherInOtherCase", Fixture(L"good.exe"), Lowercase(kPublisher), false,
            SignatureStep::Publisher},
        Row{"GoodEmptyPublisher", Fixture(L"good.exe"), L"", false, SignatureStep::NoPublisher},
        Row{"Unsigned", Fixture(L"unsigned.exe"), kPublisher, false, SignatureStep::EntryCount},
        Row{"ChangedAfterSigning", Fixture(L"changed.exe"), kPublisher, false,
            SignatureStep::Trust},
        Row{"TwoCertificateEntries", Fixture(L"two-entries.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"SignerNameDiffersInCaseOnly", Fixture(L"case.exe"), kPublisher, false,
            SignatureStep::Publisher},
        // The same signature passes for its own name: only the letter case makes it fail.
        Row{"CaseSignerNamedInItsOwnCase", Fixture(L"case.exe"), Lowercase(kPublisher), true,
            SignatureStep::Passed},
        Row{"SignerWithoutDisplayableName", Fixture(L"noname.exe"), kPublisher, false,
            SignatureStep::Publisher},
        // Entry lengths that cannot be right: false, without reading or allocating from them.
        Row{"EntryLengthShorterThanHeader", Fixture(L"length-short.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryWithHeaderOnly", Fixture(L"length-header-only.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryWithFourByteMessage", Fixture(L"length-message-4.exe"), kPublisher, false,
            SignatureStep::MessageSignature},
        Row{"EntryLengthBeyondFile", Fixture(L"length-beyond-file.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryAndTableBeyondFile", Fixture(L"length-and-table-beyond-file.exe"), kPublisher,
            false, SignatureStep::EntryLength},
        Row{"EntryLengthHuge", Fixture(L"length-huge.exe"), kPublisher, false,
            SignatureStep::EntryLength},
        Row{"MissingFile", Fixture(L"missing.exe"), kPublisher, false, SignatureStep::OpenFile},
        Row{"Folder", FixtureDir(), kPublisher, false, SignatureStep::OpenFile}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The verdict names the signer, whose display name a support engineer compares with the
// publisher; a file refused before the message verified names nobody.
TEST(SignatureVerdict, NamesTheSignerOnceTheMessageVerified) {
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"good.exe"), L"Someone Else").signerName,
              kGoodSignerName);
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"noname.exe"), kPublisher).signerName, L"");
    const SignatureVerdict twoEntries =
        CheckSignatureSteps(Fixture(L"two-entries.exe"), kPublisher);
    EXPECT_EQ(twoEntries.entryCount, 2u);
    EXPECT_EQ(twoEntries.signerName, L"");
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"changed.exe"), kPublisher).trustResult,
              static_cast<long>(TRUST_E_BAD_DIGEST));
}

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
        const SignatureVerdict verdict = CheckSignatureSteps(copy, kPublisher);
        EXPECT_EQ(verdict.step, SignatureStep::OpenFile);
        EXPECT_EQ(verdict.error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(CheckFileSignature(copy, kPublisher));
    DeleteFileW(copy);
}

} // namespace
