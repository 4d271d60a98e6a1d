// The version records as a start meets them: record files in the install folder before
// GetExePath, and the record files, log lines and result after it.

#include "ParserReason.h"
#include "RecordFiles.h"

#include "HeldFile.h"
#include "LauncherHarness.h"
#include "TestBitness.h"
#include "XmlDocument.h"
#include "wren/SystemError.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// The launcher config is expected to be left byte for byte as it was.
constexpr char kUnchanged[] = "<unchanged>";

// One start, told as the state of the install folder before GetExePath and the state, log lines
// and outcome after it. A row that expects an error has an empty exeFolder, because a call that
// raises never assigns the result.
struct StartCase {
    const char* name;
    std::optional<std::string> installConfig;  // file content before; nullopt: no file
    std::optional<std::string> launcherConfig; // file content before; nullopt: no file
    // kUnchanged asks for a byte comparison with launcherConfig, which also catches a rewrite that
    // kept the content but changed the formatting. Other text is compared after ReadRecordText has
    // dropped the byte-order mark and the trailing line end.
    std::optional<std::string> launcherAfter;  // record text after; nullopt: no file
    // True in the two rows where an error passes out while an install config waits. An install
    // config that was read but merged nothing, such as one with an empty version, is still
    // expected to be deleted, so it has false here.
    bool installConfigStays;
    // The exact lines, in order. The paths are known only once the fixture has set itself up, so
    // this static table holds placeholders that the test passes through Expand.
    std::vector<std::wstring> logLines; // "@IC"/"@LC" stand for the two paths
    std::wstring exeFolder;             // version\bitness folder of the result; empty: no result
    std::wstring raised;                // class name of the error that passes out; empty: none
};

// The rows fix the merge rule. If a history entry has the install config's version and bitness,
// the outgoing current takes that entry's place: installing A over current B with history A, Z
// gives current A with history B, Z. Without a match, the outgoing current is appended after the
// last child, so B over A gives current B and a new Old for A. With several matches the last one
// is reused, hence C landing in the entry with n="3". The "No install config" line is expected
// just where the row has no install config.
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

// RecordFiles already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class GetExePathTest : public RecordFiles, public ::testing::WithParamInterface<StartCase> {};

// Writes the row's files, runs GetExePath once, then checks the error, the log lines, the returned
// path, both record files and finally the folder listing. The checks are EXPECTs, so one wrong
// outcome does not hide the others.
TEST_P(GetExePathTest, MergesTheInstallConfigAndLocatesTheClient) {
    const StartCase& row = GetParam();
    // A missing optional means that no file is written, which differs from an empty file. This
    // relies on the fixture having emptied the folder before the case.
    if (row.installConfig) {
        WriteBytes(installConfig_, *row.installConfig);
    }
    if (row.launcherConfig) {
        WriteBytes(launcherConfig_, *row.launcherConfig);
    }

    // Stays empty when GetExePath raises, since the assignment inside the lambda is then never
    // reached. The path check below therefore holds for the error rows too.
    std::wstring result;
    // Capture catches the launcher's Exception type alone. Another exception type goes through to
    // GoogleTest and fails the test there.
    const std::optional<Raised> raised = Capture([&] { result = form_.GetExePath(); });

    // The table fixes the class name only. The message is printed on a mismatch to show which
    // error came instead.
    EXPECT_EQ(raised ? raised->className : L"", row.raised)
        << (raised ? Utf8(raised->message) : "");
    std::vector<std::wstring> expectedLines;
    for (const std::wstring& line : row.logLines) {
        expectedLines.push_back(Expand(line));
    }
    EXPECT_TRUE(LogLinesAre(expectedLines));
    EXPECT_EQ(result, row.exeFolder.empty() ? L""
                                            : installDir_ + L"\\Main\\" + row.exeFolder + L"\\" +
                                                  TLauncherForm::ExeFileName());
    // An empty optional does not compare equal to the marker, so a row that expects no launcher
    // config goes to the else branch, where the missing file has to read as nullopt.
    if (row.launcherAfter == kUnchanged) {
        EXPECT_EQ(ReadBytes(launcherConfig_), row.launcherConfig);
    } else {
        // The comparison is made on UTF-8 text, so the UTF-16 row can state its expected record in
        // UTF-8 whatever encoding the file was saved in.
        EXPECT_EQ(ReadRecordText(launcherConfig_), row.launcherAfter);
    }
    EXPECT_EQ(ReadBytes(installConfig_), row.installConfigStays ? row.installConfig : std::nullopt);
    // Nothing else is left behind in the folder (no temporary files).
    std::vector<std::wstring> expectedEntries;
    // Dropping installDir_.size() + 1 characters removes the folder and the backslash after it,
    // which leaves the bare file name that InstallDirEntries returns.
    if (row.installConfigStays) {
        expectedEntries.push_back(installConfig_.substr(installDir_.size() + 1));
    }
    // kUnchanged counts as a value here too, so an untouched launcher config is expected in the
    // listing.
    if (row.launcherAfter) {
        expectedEntries.push_back(launcherConfig_.substr(installDir_.size() + 1));
    }
    // InstallDirEntries returns its names sorted, so the expected names need the same order before
    // the vectors are compared.
    std::sort(expectedEntries.begin(), expectedEntries.end());
    EXPECT_EQ(InstallDirEntries(), expectedEntries);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each name must
// be unique in the suite. The rows' names go in as they stand, so a new row has to keep to that.
INSTANTIATE_TEST_SUITE_P(Records, GetExePathTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

using RecordOperations = RecordFiles;

// The install config meets another program at the moment it is read: its existence test has
// passed, and the read meets a file that is gone or held.
struct TakeOverCase {
    const char* name;
    // Chooses what the callback does just before the read: true opens a handle that refuses
    // sharing, false writes the merged launcher config and deletes the install config.
    bool heldAtTheRead; // held without sharing; otherwise another launcher took it over
    std::vector<std::wstring> logLines;
    std::wstring raised; // class name of the error that passes out; empty: none
};

// A launcher whose install config is taken over at the moment this launcher reads it.
class TakenOverAtTheRead : public TLauncherForm {
  public:
    TakenOverAtTheRead(const std::wstring& installConfig, std::function<void()> takeOver)
        : TLauncherForm(L"Wrenstart.exe DIAG", false), installConfig_(installConfig),
          takeOver_(std::move(takeOver)) {
        // This form is a separate object from the fixture's form_, so it makes its own
        // diagnostic-mode check before the run whose log lines the test compares.
        CheckDiagnosticMode();
    }
    // The override is the way into the gap between the existence test and the read: it lets the
    // callback change the files first and then hands the same arguments to the real reader.
    void GetVersionFromConfig(const std::wstring& path, std::wstring& version,
                              std::wstring& bitness) override {
        // The launcher config is read through this method as well, so the path is compared to
        // strike at the install config alone. The second condition keeps an emptied callback from
        // being called, which would throw std::bad_function_call.
        if (path == installConfig_ && takeOver_) {
            // std::exchange empties takeOver_ before the callback runs, so the take-over happens
            // once even if the install config is read again.
            std::exchange(takeOver_, nullptr)();
        }
        TLauncherForm::GetVersionFromConfig(path, version, bitness);
    }

  private:
    std::wstring installConfig_;
    std::function<void()> takeOver_;
};

// A config that another launcher merged and deleted in that moment counts as none: this launcher
// says so and deletes nothing, having read nothing. One that is still there but cannot be read
// fails the start and stays for the next one.
TEST_F(RecordOperations, AnInstallConfigTakenOverAtTheReadIsNeitherMergedNorDeleted) {
    const std::string waiting = R"(<Main><Current version="B" bitness="32"/></Main>)";
    // What the other launcher leaves behind: B from the waiting config is current and the former
    // current A has become history. This launcher has to find B through this record, not through
    // the install config.
    const std::string merged =
        R"(<Main><Current version="B" bitness="32"/><Old version="A" bitness="32"/></Main>)";
    const TakeOverCase cases[] = {
        {"another launcher merged and deleted it",
         false,
         {L"No install config at : @IC", L"Found config at : @LC"},
         L""},
        {"another program holds it without sharing", true, {}, L"EDOMParseError"},
    };
    for (const TakeOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(launcherConfig_, R"(<Main><Current version="A" bitness="32"/></Main>)");
        WriteBytes(installConfig_, waiting);
        // Declared outside the callback so that the handle outlives it and is still open when the
        // real read begins. It also has to exist before the form, whose callback refers to it.
        wren::UniqueHandle held;
        TakenOverAtTheRead form(installConfig_, [&] {
            if (c.heldAtTheRead) {
                held = wrentest::HoldWithoutSharing(installConfig_);
                // An ASSERT inside the lambda returns from the lambda only. A failure here is
                // recorded, but GetExePath still goes on and the checks below still run.
                ASSERT_TRUE(held.valid());
            } else {
                WriteBytes(launcherConfig_, merged);
                ASSERT_TRUE(DeleteFileW(installConfig_.c_str()));
            }
        });
        std::wstring result;
        const std::optional<Raised> raised = Capture([&] { result = form.GetExePath(); });
        // The hold refuses sharing to this test as well, so it has to end before ReadBytes looks
        // at the install config and before the folder is cleared.
        held.reset();

        EXPECT_EQ(raised ? raised->className : L"", c.raised);
        std::vector<std::wstring> expectedLines;
        for (const std::wstring& line : c.logLines) {
            expectedLines.push_back(Expand(line));
        }
        EXPECT_TRUE(LogLinesAre(expectedLines));
        // The held case raises before GetExePath returns, so there is no path, and neither record
        // may have changed. In the other case the path names B, which shows that the launcher
        // config was read after the other launcher's merge.
        if (c.heldAtTheRead) {
            EXPECT_EQ(result, L"");
            EXPECT_EQ(ReadBytes(installConfig_), waiting) << "kept for the next start";
            EXPECT_EQ(ReadBytes(launcherConfig_),
                      R"(<Main><Current version="A" bitness="32"/></Main>)");
        } else {
            EXPECT_EQ(result, installDir_ + L"\\Main\\B\\32\\" + TLauncherForm::ExeFileName());
            EXPECT_EQ(ReadBytes(installConfig_), std::nullopt);
            EXPECT_EQ(ReadBytes(launcherConfig_), merged) << "the other launcher's merge stands";
        }
        // Both cases run within one test, so the fixture's own clearing does not come between
        // them.
        ClearInstallDir();
    }
}

// A record that cannot be read ends the run sequence with one line: the class name and the whole
// message, nothing before or after it. The record stays as it was.
struct UnreadableCase {
    const char* name;
    std::string content;
    // The parser's wording is left out of the table because it belongs to the installed parser.
    // The test asks that parser for its reason at run time instead.
    std::wstring line; // empty: the parse error with what the parser itself says
    // Called after the record is written. The handle it returns keeps the hold for as long as it
    // lives, and a null pointer means that nobody holds the file.
    wren::UniqueHandle (*hold)(const std::wstring& path); // another program's, during the run
};

// Without this, GoogleTest would fall back to printing the row's raw bytes as its parameter.
void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

// In the oversized row the run of x alone is 1024 * 1024 = 1048576 characters, exactly the limit
// in the message, and the markup around it takes the file over. That record is otherwise well
// formed, so its size is the one thing that can refuse it.
const UnreadableCase kUnreadableCases[] = {
    {"unclosed element", R"(<Main><Current version="A" bitness="32"></Main>)", L"", nullptr},
    {"no XML at all", "version=A\nbitness=32\n", L"", nullptr},
    {"larger than a record can be",
     "<Main><Current version=\"A\" bitness=\"32\"/><!--" + std::string(1024 * 1024, 'x') +
         "--></Main>",
     L"EDOMParseError: The file is larger than 1048576 bytes", nullptr},
    {"held without read sharing", R"(<Main><Current version="A" bitness="32"/></Main>)",
     L"EDOMParseError: " + wren::SystemErrorText(ERROR_SHARING_VIOLATION),
     wrentest::HoldWithoutSharing},
    // It opens, and its read fails.
    {"locked by another program", R"(<Main><Current version="A" bitness="32"/></Main>)",
     L"EDOMParseError: " + wren::SystemErrorText(ERROR_LOCK_VIOLATION), wrentest::HoldLocked},
    {"current without version", R"(<Main><Current bitness="32"/></Main>)",
     L"EVariantTypeCastError: Could not convert variant of type (Null) into type (OleStr)",
     nullptr},
};

class UnreadableLauncherConfig : public RecordFiles,
                                 public ::testing::WithParamInterface<UnreadableCase> {};

// Uses RunWrenmail without Capture, because the run itself has to turn the error into a log line.
// An error that passed out of it would fail the test.
TEST_P(UnreadableLauncherConfig, IsLoggedAsOneWholeLineAndStaysAsItWas) {
    const UnreadableCase& c = GetParam();
    if (c.hold == wrentest::HoldLocked && !wrentest::LocksRefuseReads()) {
        GTEST_SKIP() << "this system reads a range that another handle has locked (Wine's locks "
                        "stop other LockFileEx calls only); the read failure here is "
                        "RecordOperations.AReadThatFailsAfterTheOpenIsLoggedAsOneWholeLine";
    }
    WriteBytes(launcherConfig_, c.content);
    // Rows without a line of their own take the parser's reason for the same content. Widening it
    // character by character is enough because those rows are plain ASCII.
    const std::wstring line =
        c.line.empty()
            ? L"EDOMParseError: " +
                  recordtest::ParserReason(std::wstring(c.content.begin(), c.content.end()))
            : c.line;
    // If the parser gave no reason, the expected line would be the bare prefix and would say
    // nothing about the message.
    ASSERT_NE(line, L"EDOMParseError: ") << "the parser gave no reason";
    {
        // The hold starts after WriteBytes and ends with this block, so it covers the run but
        // neither the writing of the record nor the ReadBytes check after it.
        const wren::UniqueHandle hold = c.hold ? c.hold(launcherConfig_) : wren::UniqueHandle();
        // A handle must be there exactly when the row asks for one. Otherwise a hold that failed
        // would let the run read the record normally.
        ASSERT_EQ(hold.valid(), c.hold != nullptr);
        form_.RunWrenmail();
    }
    EXPECT_TRUE(
        LogLinesAre((std::vector<std::wstring>{Expand(L"No install config at : @IC"), line})));
    EXPECT_EQ(ReadBytes(launcherConfig_), c.content);
    EXPECT_EQ(InstallDirEntries(), std::vector<std::wstring>{wrentest::kLauncherConfig});
}

INSTANTIATE_TEST_SUITE_P(Records, UnreadableLauncherConfig, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The names here contain spaces, which GoogleTest refuses in a
                             // parameter name, so "no XML at all" becomes no_XML_at_all.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A launcher whose version records lie in another home folder (the records' seam that
// Wrencheck's dry run uses too).
class LauncherAt : public TLauncherForm {
  public:
    explicit LauncherAt(std::function<std::wstring()> home)
        : TLauncherForm(L"Wrenstart.exe DIAG", false), home_(std::move(home)) {
        CheckDiagnosticMode();
    }
    // The function is called on each request, not at construction, so one that throws does so in
    // the middle of the run sequence.
    std::wstring GetHomePath() override { return home_(); }

  private:
    std::function<std::wstring()> home_;
};

// Whatever ends the run sequence early ends it with one line: the launcher's own errors with
// their class name, running out of memory and any other standard exception as the launcher names
// them. The home folder is the first thing the sequence asks for.
TEST_F(RecordOperations, AnErrorThatEndsTheSequenceIsLoggedAsOneLine) {
    const struct {
        const char* name;
        // The return type is written out in the lambdas below because one that only throws would
        // be deduced as returning void and would not convert to this function type.
        std::function<std::wstring()> home;
        // One line means one message sent to the pipe. The text of the EOSError row contains a
        // line break of its own and still has to arrive as a single entry.
        std::wstring line;
    } cases[] = {
        {"the launcher's own error", []() -> std::wstring { RaiseOSError(ERROR_ACCESS_DENIED); },
         L"EOSError: System Error.  Code: 5.\r\n" + wren::SystemErrorText(ERROR_ACCESS_DENIED)},
        {"out of memory", []() -> std::wstring { throw std::bad_alloc(); },
         L"EOutOfMemory: Out of memory"},
        {"another standard exception",
         []() -> std::wstring { throw std::length_error("the home folder's name"); },
         L"Exception: the home folder's name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherAt form(c.home);
        form.RunWrenmail();
        EXPECT_EQ(TakeLogLines(), std::vector<std::wstring>{c.line});
        // The sequence ended at the home folder, its first step, so this form must not be left
        // holding a ready mutex.
        EXPECT_FALSE(form.ReadyMutex.valid());
    }
}

// A record that opens and whose read then fails, as a locked one does on Windows. The build's
// link to a Linux attribute file that answers every read with an error (a loopback device has
// no link speed) is that record here, where a lock stops no other handle's read (see the skip
// above).
TEST_F(RecordOperations, AReadThatFailsAfterTheOpenIsLoggedAsOneWholeLine) {
    const std::wstring home = launchertest::FromBuildPath(WREN_REFUSED_READ_HOME);
    const std::wstring record = home + L"\\Wrenmail\\" + wrentest::kLauncherConfig;
    // The code is taken from a trial read instead of being fixed in the test, so the expected
    // message follows whatever this system answers.
    DWORD error = ERROR_SUCCESS; // what the system answers a read of it
    {
        // The trial handle shares reading, writing and deleting, and closes with this block, so it
        // cannot be what makes the launcher's own read fail.
        const wren::UniqueHandle file(CreateFileW(
            record.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            GTEST_SKIP() << "the build made no such record (it needs /sys/class/net/lo/speed)";
        }
        char byte = 0;
        DWORD read = 0;
        // A read that succeeds, even with zero bytes, means that this system does not produce the
        // failure under test, so there is nothing to check.
        if (ReadFile(file.get(), &byte, 1, &read, nullptr)) {
            GTEST_SKIP() << "this system reads " << Utf8(record);
        }
        // Taken straight after the failed read, before closing the handle or any other call can
        // replace the thread's last error.
        error = GetLastError();
    }
    LauncherAt form([&] { return home; });
    form.RunWrenmail();
    // The paths are built from this test's home folder, since Expand fills in the fixture's own
    // install folder. The missing install config is reported first, then the failed read ends the
    // sequence.
    EXPECT_TRUE(LogLinesAre((std::vector<std::wstring>{
        L"No install config at : " + home + L"\\Wrenmail\\" + wrentest::kInstallConfig,
        L"EDOMParseError: " + wren::SystemErrorText(error)})));
}

// The parser's reason without the line break that MSXML ends it with; when the parser gives no
// reason, the system's text for the load's result.
TEST(ParseErrorMessage, IsTheParsersReasonWithoutItsLineBreakElseTheSystemsText) {
    const HRESULT noText = static_cast<HRESULT>(0xA0F0DEAD);
    // The last row needs a code for which the system has no text. If it had one, the fixed
    // sentence would never be reached.
    ASSERT_EQ(wren::SystemErrorText(static_cast<DWORD>(noText)), L"") << "a code without text";
    // The rows with an empty reason take their expected message from this text, so it must not be
    // empty itself.
    ASSERT_NE(wren::SystemErrorText(static_cast<DWORD>(E_FAIL)), L"");
    // The rows follow the order of choice: the parser's reason, then the system's text for the
    // result, then a fixed sentence. A reason of L" \r\n" has nothing left after trimming and
    // counts as none, while a real reason wins whatever the result is, S_FALSE included.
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

// The file names carry the launcher's bitness. If GetBitness gives 32, the records are
// config32.xml and Install_config32.xml, so launchers of different bitness keep separate records
// in the same folder.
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
    // An absent version raises, while an absent bitness reads as empty. Values come back exactly
    // as written, inner and outer blanks included, and Version with a capital counts as absent. A
    // record without Current gives two empty values and no error.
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
        // The stale values show that both outputs are overwritten even when the call raises. The
        // row with bitness="32" but no version expects both to be empty, so a failed read hands
        // over no half result.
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
    // Covers all the reads above, failed ones included: GetVersionFromConfig writes no log line
    // itself and leaves that to its callers.
    EXPECT_TRUE(LogLinesAre(std::vector<std::wstring>{}));
}

TEST_F(RecordOperations, FreshRecordHoldsOnlyCurrentWithBothAttributes) {
    WriteBytes(launcherConfig_,
               R"(<Main><Current version="A" bitness="32"/><Old version="Z"/></Main>)");
    // Creating a record replaces the whole file, so the history entry Z is gone. Both attributes
    // are written even when empty.
    form_.CreateNewConfig(launcherConfig_, L"", L"");
    EXPECT_EQ(ReadRecordText(launcherConfig_), R"(<Main><Current version="" bitness=""/></Main>)");
    // The current version is empty at this point, so it does not become a history entry. The
    // result holds B alone, as in the start row where a record with an empty version is replaced.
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
    // The save error names the system's text for a missing folder. Which of two codes the system
    // gives for a file made there is not the same everywhere (seen under Wine: ERROR_DIRECTORY in
    // one prefix, ERROR_PATH_NOT_FOUND in another).
    const std::vector<std::wstring> missingFolder = {
        L"Cannot save \"" + path + L"\": " + wren::SystemErrorText(ERROR_PATH_NOT_FOUND),
        L"Cannot save \"" + path + L"\": " + wren::SystemErrorText(ERROR_DIRECTORY)};
    EXPECT_THAT(missingFolder, ::testing::Contains(raised->message));
    // The failed write must not create the missing folder either.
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
        // The read-only attribute still lets the old record be read and merged. What it refuses is
        // the replacement, with ERROR_ACCESS_DENIED.
        ASSERT_TRUE(SetFileAttributesW(launcherConfig_.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EXMLDocError");
        EXPECT_EQ(raised->message, L"Cannot save \"" + launcherConfig_ + L"\": " +
                                       wren::SystemErrorText(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ReadBytes(launcherConfig_), oldRecord);
        EXPECT_EQ(ReadBytes(installConfig_), newVersion);
        EXPECT_EQ(InstallDirEntries(), (std::vector<std::wstring>{installName, launcherName}));
        // The save fails before the launcher reaches its "Found config" line, so the error that
        // passes out is the only report.
        EXPECT_TRUE(LogLinesAre(std::vector<std::wstring>{}));
        // The next part creates a folder under the launcher config's name, which fails while the
        // file is still there.
        ClearInstallDir();
    }
    {
        SCOPED_TRACE("a folder in the launcher config's place");
        ASSERT_TRUE(CreateDirectoryW(launcherConfig_.c_str(), nullptr));
        // Gives the folder some content, so that its survival can be checked and not merely the
        // presence of its name.
        WriteBytes(launcherConfig_ + L"\\keep.txt", "kept");
        WriteBytes(installConfig_, newVersion);
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EXMLDocError");
        EXPECT_EQ(ReadBytes(launcherConfig_ + L"\\keep.txt"), "kept");
        EXPECT_EQ(ReadBytes(installConfig_), newVersion);
        EXPECT_EQ(InstallDirEntries(), (std::vector<std::wstring>{installName, launcherName}));
        EXPECT_TRUE(LogLinesAre(std::vector<std::wstring>{}));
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
    // The two rows bracket the time for which the replacement is tried again: longer than 300 ms,
    // but given up before 5 s. A change to the retry time has to stay between these bounds or
    // change the rows.
    const Row rows[] = {{"held for 300 ms", 300, true}, {"held for 5 s", 5000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(launcherConfig_, oldRecord);
        // Sharing for reading lets the rewrite load the old record through the hold. Leaving out
        // FILE_SHARE_DELETE is what stops the file from being replaced until the handle closes.
        wren::UniqueHandle hold(CreateFileW(launcherConfig_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
        // Checked before the thread starts, because a fatal assertion returns from the test, and
        // destroying a thread that has not been joined ends the process.
        ASSERT_TRUE(hold);
        // The thread closes the handle while the main thread is inside WriteVersionToConfig. Both
        // captures are references to locals of this pass, so the join has to come before the pass
        // ends.
        std::thread release([&hold, &row] {
            Sleep(row.holdMs);
            hold.reset();
        });
        const std::optional<Raised> raised =
            Capture([&] { form_.WriteVersionToConfig(launcherConfig_, L"B", L"32"); });
        // Capture returns even when the save raises, so the join is reached either way. It also
        // waits out the rest of the 5 s hold, so the file is free again for the checks and for
        // ClearInstallDir.
        release.join();
        if (row.saved) {
            // The streamed message is evaluated only when the expectation fails, that is, when
            // raised has a value.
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
