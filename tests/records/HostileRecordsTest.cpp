// Record files that are broken or try to reach beyond themselves, as launcher config and as
// install config: each fails with the parse error, changes no file, and nothing of a file that
// it names (a canary beside the install folder) shows up anywhere.

#include "RecordFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// The array counts its closing null too, 13 characters but sizeof 14, so ExpectCanaryNowhere takes
// one off; with the null inside the wide string, its searches would miss a leaked canary.
constexpr char kCanaryContent[] = "CANARY-7f3a9c";

struct HostileRecord {
    const char* name;
    std::string content; // "@CANARY" and "@CANARY_URL" stand for the canary's path and URL
};

// ExternalDtd and RemoteDtd carry the same body as kValidRecord, so only the DOCTYPE gives the
// parser a reason to refuse them. In InternalEntityExpansion the version would expand to BBBB. In
// EntityExpansionBomb every entity after the first holds sixteen of the one before: 16 characters
// in a, 256 in b, and so on up to 16,777,216 in f.
const HostileRecord kHostileRecords[] = {
    {"Empty", ""},
    {"OnlyBlanks", " \r\n\t"},
    {"Truncated", R"(<Main><Current version="A" bitn)"},
    {"NotXml", "version=A\nbitness=32\n"},
    {"TwoRoots", R"(<Main><Current version="A" bitness="32"/></Main><Main/>)"},
    {"ExternalEntityByPath",
     R"(<?xml version="1.0"?><!DOCTYPE Main [<!ENTITY c SYSTEM "@CANARY">]><Main><Current version="A" bitness="32">&c;</Current></Main>)"},
    {"ExternalEntityByUrl",
     R"(<!DOCTYPE Main [<!ENTITY c SYSTEM "@CANARY_URL">]><Main><Current version="A" bitness="32"><x>&c;</x></Current></Main>)"},
    {"ExternalEntityInAttribute",
     R"(<!DOCTYPE Main [<!ENTITY c SYSTEM "@CANARY">]><Main><Current version="&c;" bitness="32"/></Main>)"},
    {"ExternalParameterEntity",
     R"(<!DOCTYPE Main [<!ENTITY % p SYSTEM "@CANARY"> %p;]><Main><Current version="A" bitness="32"/></Main>)"},
    {"ExternalDtd",
     R"(<!DOCTYPE Main SYSTEM "@CANARY"><Main><Current version="A" bitness="32"/></Main>)"},
    {"RemoteDtd",
     R"(<!DOCTYPE Main SYSTEM "http://127.0.0.1:9/records.dtd"><Main><Current version="A" bitness="32"/></Main>)"},
    {"InternalEntityExpansion",
     R"(<!DOCTYPE Main [<!ENTITY v "B"><!ENTITY w "&v;&v;&v;&v;">]><Main><Current version="&w;" bitness="32"/></Main>)"},
    {"EntityExpansionBomb",
     R"(<!DOCTYPE Main [<!ENTITY a "aaaaaaaaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">]><Main><Current version="&f;" bitness="32"/></Main>)"},
};

// GoogleTest finds this overload through the namespace of HostileRecord when it prints a
// parameter; without it a failure would show the row as raw bytes.
void PrintTo(const HostileRecord& row, std::ostream* out) {
    *out << row.name;
}

const std::string kValidRecord = R"(<Main><Current version="A" bitness="32"/></Main>)";

// The search resumes behind the inserted value, so a value that contains the token is not expanded
// again and cannot keep the loop running. The token must not be empty, since an empty one matches
// at every position.
std::string Replace(std::string text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

class HostileRecordTest : public RecordFiles, public ::testing::WithParamInterface<HostileRecord> {
  protected:
    void SetUp() override {
        RecordFiles::SetUp();
        // The canary lies next to the install folder, not in it, so ClearInstallDir does not reach
        // it and TearDown has to delete it separately.
        canary_ = LocalAppData() + L"\\wren-records-canary.txt";
        WriteBytes(canary_, kCanaryContent);
    }
    void TearDown() override {
        DeleteFileW(canary_.c_str());
        RecordFiles::TearDown();
    }

    std::string Content() const {
        std::string url = "file:///" + Utf8(canary_);
        std::replace(url.begin(), url.end(), '\\', '/');
        // The longer token goes first, because "@CANARY" is also the start of "@CANARY_URL": in
        // the other order the URL token would become the path followed by "_URL".
        std::string content = Replace(GetParam().content, "@CANARY_URL", url);
        return Replace(content, "@CANARY", Utf8(canary_));
    }

    // The canary's content appears in none of the error, the log lines and the folder's files.
    void ExpectCanaryNowhere(const Raised& raised, const std::vector<std::wstring>& lines) {
        const std::wstring canary(kCanaryContent, kCanaryContent + sizeof(kCanaryContent) - 1);
        EXPECT_EQ(raised.message.find(canary), std::wstring::npos);
        for (const std::wstring& line : lines) {
            EXPECT_EQ(line.find(canary), std::wstring::npos);
        }
        for (const std::wstring& name : InstallDirEntries()) {
            const std::optional<std::string> bytes = ReadBytes(installDir_ + L"\\" + name);
            EXPECT_EQ(bytes.value_or("").find(kCanaryContent), std::string::npos) << Utf8(name);
        }
    }

    std::wstring canary_;
};

// The folder holds no install config here, which the one expected log line confirms, so the error
// comes from the launcher config. LogLinesAre has to run before the canary check, because it
// collects the lines that the check then searches.
TEST_P(HostileRecordTest, AsLauncherConfigFailsToParseAndIsLeftAlone) {
    const std::string content = Content();
    WriteBytes(launcherConfig_, content);
    std::wstring result = L"unset";
    const std::optional<Raised> raised = Capture([&] { result = form_.GetExePath(); });
    ASSERT_TRUE(raised) << "the record was accepted";
    EXPECT_EQ(raised->className, L"EDOMParseError");
    EXPECT_FALSE(raised->message.empty());
    EXPECT_TRUE(LogLinesAre({Expand(L"No install config at : @IC")}));
    EXPECT_EQ(ReadBytes(launcherConfig_), content);
    ExpectCanaryNowhere(*raised, TakenLines());
}

// The valid launcher config beside the broken install config makes the result telling: an error
// shows that the launcher did not quietly fall back to the good record, and the unchanged bytes
// show that the bad one was not copied over it.
TEST_P(HostileRecordTest, AsInstallConfigFailsToParseAndStaysForTheNextStart) {
    const std::string content = Content();
    WriteBytes(installConfig_, content);
    WriteBytes(launcherConfig_, kValidRecord);
    const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
    ASSERT_TRUE(raised) << "the record was accepted";
    EXPECT_EQ(raised->className, L"EDOMParseError");
    EXPECT_TRUE(LogLinesAre({}));
    EXPECT_EQ(ReadBytes(installConfig_), content);
    EXPECT_EQ(ReadBytes(launcherConfig_), kValidRecord);
    ExpectCanaryNowhere(*raised, TakenLines());
}

// The row's name becomes the end of the test's name, as in
// AsLauncherConfigFailsToParseAndIsLeftAlone/Empty, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Records, HostileRecordTest, ::testing::ValuesIn(kHostileRecords),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
