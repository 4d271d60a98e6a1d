// The version records as a start meets them: record files in the install folder before
// GetExePath, and the record files, log lines and result after it.

#include "ParserReason.h"
#include "RecordFiles.h"

#include "XmlDocument.h"
#include "wren/SystemError.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The launcher config is expected to be left byte for byte as it was.
constexpr char kUnchanged[] = "<unchanged>";

struct StartCase {
    const char* name;
    std::optional<std::string> installConfig;  // file content before; nullopt: no file
    std::optional<std::string> launcherConfig; // file content before; nullopt: no file
    std::optional<std::string> launcherAfter;  // record text after; nullopt: no file
    bool installConfigStays;
    std::vector<std::wstring> logLines; // "@IC"/"@LC" stand for the two paths
    std::wstring exeFolder;             // version\bitness folder of the result; empty: no result
    std::wstring raised;                // class name of the error that passes out; empty: none
};

const StartCase kStartCases[] = {
    {"NeitherFileExists",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     false,
     {L"No install config at : @IC", L"No config at : @LC"},
     L"",
     L""},
    {"FirstStartAfterInstall",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     std::nullopt,
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"InstallerWritesADeclarationAndIndentation",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Main>\r\n  <Current version=\"A\" "
     "bitness=\"32\" />\r\n</Main>\r\n",
     std::nullopt,
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"Upgrade",
     R"(<Main><Current version="B" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"B\\32",
     L""},
    {"SwitchBackSwapsInPlace",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="32"/><Old version="Z" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/><Old version="B" bitness="32"/><Old version="Z" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"HistoryWithOtherBitnessDoesNotMatch",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="64"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/><Old version="A" bitness="64"/><Old version="B" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"LastOfSeveralMatchesWinsWhateverTheCaseOfOld",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="C" bitness="32"/><Old version="A" bitness="32" n="1"/><old version="A" bitness="32" n="2"/><OLD version="A" bitness="32" n="3"/><Old version="D" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/><Old version="A" bitness="32" n="1"/><old version="A" bitness="32" n="2"/><OLD version="C" bitness="32" n="3"/><Old version="D" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"LowerCaseOldIsAHistoryEntry",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><old version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/><old version="B" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"LookAlikesAndEntriesWithoutBitnessDoNotMatch",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><Older version="A" bitness="32"/><Old version="A"/><Old version="a" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/><Older version="A" bitness="32"/><Old version="A"/><Old version="a" bitness="32"/><Old version="B" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"VersionsCompareAsTextNotAsNumbers",
     R"(<Main><Current version="1.00" bitness="32"/></Main>)",
     R"(<Main><Current version="1.0" bitness="32"/></Main>)",
     R"(<Main><Current version="1.00" bitness="32"/><Old version="1.0" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"1.00\\32",
     L""},
    {"UnknownElementsAndAttributesSurviveARewrite",
     R"(<Main><Current version="B" bitness="32"/><Old version="Z" bitness="32"/></Main>)",
     R"(<Main note="n"><!--kept--><Current version="A" bitness="32" extra="e"/><Plugin name="p">t</Plugin></Main>)",
     R"(<Main note="n"><!--kept--><Current version="B" bitness="32" extra="e"/><Plugin name="p">t</Plugin><Old version="A" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"B\\32",
     L""},
    {"SameVersionOtherBitnessLeavesTheRecord",
     R"(<Main><Current version="A" bitness="64"/></Main>)",
     "<Main>\n  <Current version=\"A\" bitness=\"32\"/>\n</Main>\n",
     kUnchanged,
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"InstallConfigWithEmptyVersionMergesNothing",
     R"(<Main><Current version="" bitness="32"/></Main>)",
     std::nullopt,
     std::nullopt,
     false,
     {L"No config at : @LC"},
     L"",
     L""},
    {"InstallConfigWithoutMainOrCurrentMergesNothing",
     R"(<Other><Current version="B"/></Other>)",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     kUnchanged,
     false,
     {L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"InstallConfigWithoutVersionFailsAndStays",
     R"(<Main><Current bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     kUnchanged,
     true,
     {},
     L"",
     L"EVariantTypeCastError"},
    {"RewriteOfRecordWithoutBitnessFailsAndWritesNothing",
     R"(<Main><Current version="B" bitness="32"/></Main>)",
     R"(<Main><Current version="A"/></Main>)",
     kUnchanged,
     true,
     {},
     L"",
     L"EVariantTypeCastError"},
    {"RecordWithEmptyVersionIsReplacedAndLosesItsHistory",
     R"(<Main><Current version="B" bitness="64"/></Main>)",
     R"(<Main><Current version="" bitness="32"/><Old version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="64"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"B\\64",
     L""},
    {"InstallConfigHistoryIsIgnored",
     R"(<Main><Current version="B" bitness="32"/><Old version="Z" bitness="32"/></Main>)",
     R"(<Main><Current version="A" bitness="32"/></Main>)",
     R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="32"/></Main>)",
     false,
     {L"Found config at : @LC"},
     L"B\\32",
     L""},
    {"LongBitnessNamesItsFirstTwoCharacters",
     std::nullopt,
     R"(<Main><Current version="A" bitness="32bit"/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"OneCharacterBitnessNamesTheFolder",
     std::nullopt,
     R"(<Main><Current version="A" bitness="6"/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC"},
     L"A\\6",
     L""},
    {"EmptyBitnessLocatesNothing",
     std::nullopt,
     R"(<Main><Current version="A" bitness=""/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC", L"Cannot detect curent version"},
     L"",
     L""},
    {"AbsentBitnessLocatesNothing",
     std::nullopt,
     R"(<Main><Current version="A"/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC", L"Cannot detect curent version"},
     L"",
     L""},
    {"EmptyVersionLocatesNothing",
     std::nullopt,
     R"(<Main><Current version="" bitness="32"/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC", L"Cannot detect curent version"},
     L"",
     L""},
    {"NamesMatchCaseSensitively",
     std::nullopt,
     R"(<main><Current version="A" bitness="32"/></main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC", L"Cannot detect curent version"},
     L"",
     L""},
    {"OnlyTheFirstCurrentCounts",
     std::nullopt,
     R"(<Main><Other/><Current version="A" bitness="32"/><Current version="Q" bitness="64"/></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC", L"Found config at : @LC"},
     L"A\\32",
     L""},
    {"MalformedLauncherConfigFailsBeforeItsLine",
     std::nullopt,
     R"(<Main><Current version="A" bitness="32"></Main>)",
     kUnchanged,
     false,
     {L"No install config at : @IC"},
     L"",
     L"EDOMParseError"},
    {"Utf16RecordsWithByteOrderMark",
     Utf16File(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Main><Current version=\"\u00c42\" "
               L"bitness=\"64\"/></Main>"),
     Utf16File(L"<Main><Current version=\"\u00c41\" bitness=\"64\"/></Main>"),
     Utf8(L"<Main><Current version=\"\u00c42\" bitness=\"64\"/><Old version=\"\u00c41\" "
          L"bitness=\"64\"/></Main>"),
     false,
     {L"Found config at : @LC"},
     L"\u00c42\\64",
     L""},
};

// Test names show the row's name, not its bytes.
void PrintTo(const StartCase& row, std::ostream* out) {
    *out << row.name;
}

class GetExePathTest : public RecordFiles, public ::testing::WithParamInterface<StartCase> {};

TEST_P(GetExePathTest, MergesTheInstallConfigAndLocatesTheClient) {
    const StartCase& row = GetParam();
    if (row.installConfig) {
        WriteBytes(installConfig_, *row.installConfig);
    }
    if (row.launcherConfig) {
        WriteBytes(launcherConfig_, *row.launcherConfig);
    }

    std::wstring result;
    const std::optional<Raised> raised = Capture([&] { result = form_.GetExePath(); });

    EXPECT_EQ(raised ? raised->className : L"", row.raised)
        << (raised ? Utf8(raised->message) : "");
    std::vector<std::wstring> expectedLines;
    for (const std::wstring& line : row.logLines) {
        expectedLines.push_back(Expand(line));
    }
    EXPECT_EQ(TakeLogLines(), expectedLines);
    EXPECT_EQ(result, row.exeFolder.empty() ? L""
                                            : installDir_ + L"\\Main\\" + row.exeFolder + L"\\" +
                                                  TLauncherForm::ExeFileName());
    if (row.launcherAfter == kUnchanged) {
        EXPECT_EQ(ReadBytes(launcherConfig_), row.launcherConfig);
    } else {
        EXPECT_EQ(ReadRecordText(launcherConfig_), row.launcherAfter);
    }
    EXPECT_EQ(ReadBytes(installConfig_), row.installConfigStays ? row.installConfig : std::nullopt);
    // Nothing else is left behind in the folder (no temporary files).
    std::vector<std::wstring> expectedEntries;
    if (row.installConfigStays) {
        expectedEntries.push_back(installConfig_.substr(installDir_.size() + 1));
    }
    if (row.launcherAfter) {
        expectedEntries.push_back(launcherConfig_.substr(installDir_.size() + 1));
    }
    std::sort(expectedEntries.begin(), expectedEntries.end());
    EXPECT_EQ(InstallDirEntries(), expectedEntries);
}

INSTANTIATE_TEST_SUITE_P(Records, GetExePathTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

using RecordOperations = RecordFiles;

// A record that cannot be read ends the run sequence with one line: the class name and the whole
// message, nothing before or after it.
TEST_F(RecordOperations, AnUnreadableLauncherConfigIsLoggedAsOneWholeLine) {
    const struct {
        const char* name;
        std::string content;
        std::wstring line;  // empty: the parse error with what the parser itself says
        bool heldByAnother; // opened without read sharing by another program meanwhile
    } cases[] = {
        {"unclosed element", R"(<Main><Current version="A" bitness="32"></Main>)", L"", false},
        {"no XML at all", "version=A\nbitness=32\n", L"", false},
        {"larger than a record can be",
         "<Main><Current version=\"A\" bitness=\"32\"/><!--" + std::string(1024 * 1024, 'x') +
             "--></Main>",
         L"EDOMParseError: The file is larger than 1048576 bytes", false},
        {"held without read sharing", R"(<Main><Current version="A" bitness="32"/></Main>)",
         L"EDOMParseError: " + wren::SystemErrorText(ERROR_SHARING_VIOLATION), true},
        {"current without version", R"(<Main><Current bitness="32"/></Main>)",
         L"EVariantTypeCastError: Could not convert variant of type (Null) into type (OleStr)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(launcherConfig_, c.content);
        const std::wstring line =
            c.line.empty()
                ? L"EDOMParseError: " +
                      recordtest::ParserReason(std::wstring(c.content.begin(), c.content.end()))
                : c.line;
        ASSERT_NE(line, L"EDOMParseError: ") << "the parser gave no reason";
        {
            const wren::UniqueHandle hold(
                c.heldByAnother ? CreateFileW(launcherConfig_.c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                : nullptr);
            form_.RunWrenmail();
        }
        EXPECT_EQ(TakeLogLines(),
                  (std::vector<std::wstring>{Expand(L"No install config at : @IC"), line}));
        ClearInstallDir();
    }
}

// The parser's reason without the line break that MSXML ends it with; when the parser gives no
// reason, the system's text for the load's result.
TEST(ParseErrorMessage, IsTheParsersReasonWithoutItsLineBreakElseTheSystemsText) {
    const HRESULT noText = static_cast<HRESULT>(0xA0F0DEAD);
    ASSERT_EQ(wren::SystemErrorText(static_cast<DWORD>(noText)), L"") << "a code without text";
    ASSERT_NE(wren::SystemErrorText(static_cast<DWORD>(E_FAIL)), L"");
    const struct {
        std::wstring reason;
        HRESULT result;
        std::wstring message;
    } cases[] = {
        {L"Incorrect document syntax.\r\n", S_FALSE, L"Incorrect document syntax."},
        {L"The following tags were not closed: Main.\r\n", E_FAIL,
         L"The following tags were not closed: Main."},
        {L"error", E_FAIL, L"error"},
        {L"", E_FAIL, wren::SystemErrorText(static_cast<DWORD>(E_FAIL))},
        {L" \r\n", E_FAIL, wren::SystemErrorText(static_cast<DWORD>(E_FAIL))},
        {L"", noText, L"The document could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.reason));
        EXPECT_EQ(ParseErrorMessage(c.reason, c.result), c.message);
    }
}

TEST_F(RecordOperations, PathsLieInTheLocalApplicationDataFolder) {
    const std::wstring bitness = TLauncherForm::GetBitness();
    EXPECT_EQ(form_.GetHomePath(), LocalAppData());
    EXPECT_EQ(form_.GetWrenmailInstallDir(), LocalAppData() + L"\\Wrenmail");
    EXPECT_EQ(form_.GetLauncherConfigFilePath(),
              LocalAppData() + L"\\Wrenmail\\config" + bitness + L".xml");
    EXPECT_EQ(form_.GetInstallConfigFilePath(),
              LocalAppData() + L"\\Wrenmail\\Install_config" + bitness + L".xml");
}

TEST_F(RecordOperations, ReadTellsAbsentAttributesFromEmptyOnes) {
    struct Row {
        const char* record;
        std::wstring version;
        std::wstring bitness;
        std::wstring raised;
    };
    const Row rows[] = {
        {R"(<Main><Current version="A" bitness="32"/></Main>)", L"A", L"32", L""},
        {R"(<Main><Current version="" bitness=""/></Main>)", L"", L"", L""},
        {R"(<Main><Current version="A"/></Main>)", L"A", L"", L""},
        {R"(<Main><Current bitness="32"/></Main>)", L"", L"", L"EVariantTypeCastError"},
        {R"(<Main><Current Version="A" bitness="32"/></Main>)", L"", L"", L"EVariantTypeCastError"},
        {R"(<Main/>)", L"", L"", L""},
        {R"(<?xml version="1.0"?><!--c--><Main><Old version="Z"/><Current version=" A " bitness="3 2"/></Main>)",
         L" A ", L"3 2", L""},
        {"", L"", L"", L"EDOMParseError"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        WriteBytes(launcherConfig_, row.record);
        std::wstring version = L"stale";
        std::wstring bitness = L"stale";
        const std::optional<Raised> raised =
            Capture([&] { form_.GetVersionFromConfig(launcherConfig_, version, bitness); });
        EXPECT_EQ(raised ? raised->className : L"", row.raised);
        EXPECT_EQ(version, row.version);
        EXPECT_EQ(bitness, row.bitness);
    }
    const std::optional<Raised> missing = Capture([&] {
        std::wstring version, bitness;
        form_.GetVersionFromConfig(installDir_ + L"\\missing.xml", version, bitness);
    });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->className, L"EDOMParseError");
    EXPECT_FALSE(missing->message.empty());
    EXPECT_EQ(TakeLogLines(), std::vector<std::wstring>{});
}

TEST_F(RecordOperations, FreshRecordHoldsOnlyCurrentWithBothAttributes) {
    WriteBytes(launcherConfig_,
               R"(<Main><Current version="A" bitness="32"/><Old version="Z"/></Main>)");
    form_.CreateNewConfig(launcherConfig_, L"", L"");
    EXPECT_EQ(ReadRecordText(launcherConfig_), R"(<Main><Current version="" bitness=""/></Main>)");
    form_.WriteVersionToConfig(launcherConfig_, L"B", L"64");
    EXPECT_EQ(ReadRecordText(launcherConfig_),
              R"(<Main><Current version="B" bitness="64"/></Main>)");
}

TEST_F(RecordOperations, WriteIntoAMissingFolderFailsWithTheSaveError) {
    const std::wstring path = installDir_ + L"\\no such folder\\config.xml";
    const std::optional<Raised> raised =
        Capture([&] { form_.WriteVersionToConfig(path, L"A", L"32"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, L"EXMLDocError");
    EXPECT_NE(raised->message.find(path), std::wstring::npos) << Utf8(raised->message);
    EXPECT_EQ(InstallDirEntries(), std::vector<std::wstring>{});
}

// A save that cannot replace the launcher config leaves the old record as it was, raises the
// save error, keeps the install config for the next start and leaves no temporary file.
TEST_F(RecordOperations, FailedSaveKeepsTheOldRecord) {
    const std::string oldRecord =
        R"(<Main><Current version="A" bitness="32"/><Old version="Z" bitness="32"/></Main>)";
    const std::string newVersion = R"(<Main><Current version="B" bitness="32"/></Main>)";
    const std::wstring launcherName = launcherConfig_.substr(installDir_.size() + 1);
    const std::wstring installName = installConfig_.substr(installDir_.size() + 1);
    {
        SCOPED_TRACE("read-only launcher config");
        WriteBytes(launcherConfig_, oldRecord);
        WriteBytes(installConfig_, newVersion);
        ASSERT_TRUE(SetFileAttributesW(launcherConfig_.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EXMLDocError");
        EXPECT_EQ(raised->message, L"Cannot save \"" + launcherConfig_ + L"\": " +
                                       wren::SystemErrorText(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ReadBytes(launcherConfig_), oldRecord);
        EXPECT_EQ(ReadBytes(installConfig_), newVersion);
        EXPECT_EQ(InstallDirEntries(), (std::vector<std::wstring>{installName, launcherName}));
        EXPECT_EQ(TakeLogLines(), std::vector<std::wstring>{});
        ClearInstallDir();
    }
    {
        SCOPED_TRACE("a folder in the launcher config's place");
        ASSERT_TRUE(CreateDirectoryW(launcherConfig_.c_str(), nullptr));
        WriteBytes(launcherConfig_ + L"\\keep.txt", "kept");
        WriteBytes(installConfig_, newVersion);
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EXMLDocError");
        EXPECT_EQ(ReadBytes(launcherConfig_ + L"\\keep.txt"), "kept");
        EXPECT_EQ(ReadBytes(installConfig_), newVersion);
        EXPECT_EQ(InstallDirEntries(), (std::vector<std::wstring>{installName, launcherName}));
        EXPECT_EQ(TakeLogLines(), std::vector<std::wstring>{});
        DeleteFileW((launcherConfig_ + L"\\keep.txt").c_str());
    }
}

// Someone else holding the launcher config open (another launcher reading it, a virus
// scanner) only delays a rewrite: the replacement is tried again while the hold lasts a moment,
// and fails with the save error, the old record intact, when it lasts on.
TEST_F(RecordOperations, ABriefHoldOnTheRecordDelaysTheRewrite) {
    const std::string oldRecord = R"(<Main><Current version="A" bitness="32"/></Main>)";
    struct Row {
        const char* name;
        DWORD holdMs;
        bool saved;
    };
    const Row rows[] = {{"held for 300 ms", 300, true}, {"held for 5 s", 5000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(launcherConfig_, oldRecord);
        wren::UniqueHandle hold(CreateFileW(launcherConfig_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
        ASSERT_TRUE(hold);
        std::thread release([&hold, &row] {
            Sleep(row.holdMs);
            hold.reset();
        });
        const std::optional<Raised> raised =
            Capture([&] { form_.WriteVersionToConfig(launcherConfig_, L"B", L"32"); });
        release.join();
        if (row.saved) {
            EXPECT_FALSE(raised) << Utf8(raised->message);
            EXPECT_EQ(
                ReadRecordText(launcherConfig_),
                R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="32"/></Main>)");
        } else {
            ASSERT_TRUE(raised);
            EXPECT_EQ(raised->className, L"EXMLDocError");
            EXPECT_EQ(ReadBytes(launcherConfig_), oldRecord);
        }
        EXPECT_EQ(InstallDirEntries(),
                  std::vector<std::wstring>{launcherConfig_.substr(installDir_.size() + 1)})
            << "no temporary file left";
        ClearInstallDir();
    }
}

} // namespace
