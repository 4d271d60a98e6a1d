// Wrencheck.exe as a release or support engineer runs it: its verdict, its exit code and the
// step it names, on the signature-check fixtures and on install folders laid out in this prefix.

#include "HeldFile.h"
#include "LauncherHarness.h"
#include "ParserReason.h"
#include "WholeOutput.h"
#include "WrencheckUsage.h"

#include "fLauncher.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <windows.h>
#include <imagehlp.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace launchertest;
using wrentest::Joined;
using wrentest::Lines;
using Text = std::vector<std::wstring>;

namespace {

// Expected texts take the publisher from this constant, so they follow the one the launcher is
// built with instead of a copied literal.
const std::wstring kPublisher = kExpectedPublisher;
// The check asks whether the signer's name contains the publisher, not whether the two are equal.
// With kPublisher as its prefix, this name passes against the default publisher, while a publisher
// of this name plus " Inc" fails.
const std::wstring kGoodSignerName = kPublisher + L" Ltd"; // the good test leaf's subject

std::wstring Fixture(const std::wstring& name) {
    return BinDir() + L"\\signcheck-fixtures\\" + name;
}

std::wstring SignedClient() {
    return FromBuildPath(WREN_SIGNED_CLIENT);
}

std::wstring Lowercase(std::wstring text) {
    // CharLowerBuffW changes the characters in place and takes their count, so it works on the
    // by-value copy and the caller's string stays as it was.
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

struct Outcome {
    // A run that could not start keeps this value, 259. The tables expect only 0, 1 or 2, so such
    // a run fails the exit code comparison in ExpectOutcome.
    DWORD exitCode = STILL_ACTIVE;
    std::wstring output; // standard output and error together
};

// The length that a file's signature entry gives, and the file's size: both follow the build's
// throw-away PKI.
std::vector<wrentest::Variable> SignatureSizes(const std::wstring& file) {
    const wren::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    WIN_CERTIFICATE header{};
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(handle.get(), &size)) {
        // With no sizes returned, ExpectOutcome replaces only the folder names. That is enough for
        // missing.exe, whose expected output quotes neither size nor length.
        return {};
    }
    std::vector<wrentest::Variable> sizes = {{std::to_wstring(size.QuadPart), L"<size>"}};
    // Only entry 0 is asked for. An unsigned file has none, so its list stops at <size>, and its
    // expected output ends before the step that prints a length.
    if (ImageGetCertificateHeader(handle.get(), 0, &header)) {
        sizes.push_back({std::to_wstring(header.dwLength), L"<length>"});
    }
    return sizes;
}

class Wrencheck : public LauncherTest {
  protected:
    // Runs Wrencheck.exe with `arguments` to its end.
    Outcome Run(const std::wstring& arguments) {
        // A file of its own per run of this test program: Wine may still hold the file of a
        // run of an earlier test for a moment (seen in the emulated 32-bit machine).
        static int runs = 0;
        // The counter is increased before use, so the first run writes wrencheck-output-1.txt and
        // no two runs of this process share a file.
        const std::wstring outputPath =
            scratchDir_ + L"\\wrencheck-output-" + std::to_wstring(++runs) + L".txt";
        Outcome outcome;
        {
            // The process object lives in a block of its own, so it is destroyed before the output
            // file is read below.
            const Process process = StartWithOutput(BinDir() + L"\\Wrencheck.exe",
                                                    L"Wrencheck.exe " + arguments, outputPath);
            if (!process.Started()) {
                return outcome;
            }
            // This has to be an EXPECT: googletest's ASSERT macros return without a value and do
            // not compile in a function that returns an Outcome. After a timeout the failure is
            // recorded and the run goes on to collect the exit code and output.
            EXPECT_TRUE(process.WaitEnded(60s)) << "Wrencheck.exe did not end";
            outcome.exitCode = process.ExitCode();
        }
        outcome.output = ReadUtf8File(outputPath);
        return outcome;
    }

    // The exit code and the whole output (`output`'s lines, then `usage`), with the fixtures'
    // folder shown as <fixtures>, the install folder as <install>, the scratch folder as
    // <scratch>, and the sizes of the signed file that the check reads (SignatureSizes).
    void ExpectOutcome(const Outcome& outcome, DWORD exitCode,
                       const std::vector<std::wstring>& output,
                       const std::wstring& signedFile = L"",
                       const std::wstring& usage = L"") const {
        std::vector<wrentest::Variable> variables = {
            {BinDir() + L"\\signcheck-fixtures", L"<fixtures>"},
            {InstallDir(), L"<install>"},
            {scratchDir_, L"<scratch>"}};
        // The sizes are read from the file at comparison time, so the expected lines can say
        // <length> and <size> whatever the build's signing produced. Without a signed file,
        // numbers in the output are compared as printed.
        if (!signedFile.empty()) {
            const std::vector<wrentest::Variable> sizes = SignatureSizes(signedFile);
            variables.insert(variables.end(), sizes.begin(), sizes.end());
        }
        // The raw output goes with an exit code mismatch, since the comparison below shows it only
        // after the replacements.
        EXPECT_EQ(outcome.exitCode, exitCode) << wren::Utf8(outcome.output);
        // The whole text is compared, not searched, so an extra, missing or reordered line fails
        // the test as surely as a wrong one.
        EXPECT_EQ(wrentest::Normalised(outcome.output, variables), Lines(output) + usage);
    }
};

// ---------------------------------------------------------------------------------------------
// A file and a publisher: the launcher's signature check, step by step.

struct FileCase {
    const char* name;
    std::wstring fixture;   // the signature-check fixture checked, if any
    // Appended directly to the quoted path, so it must bring its own leading space, as in L" " +
    // Quoted(kGoodSignerName). Without a fixture it is the whole command line after the program
    // name.
    std::wstring arguments; // after it
    DWORD exitCode;
    std::vector<std::wstring> output;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in its
// messages, where it would otherwise dump the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// The check's first lines for `file` and `publisher`.
Text Checking(const std::wstring& file, const std::wstring& publisher = kPublisher) {
    return {L"Signature check of " + file, L"  expected publisher: \"" + publisher + L"\""};
}

// The first `count` steps of the check, passed.
Text Passed(std::size_t count) {
    // The steps stand in the order in which the check reports them, and count must lie between 0
    // and 7, because the iterator arithmetic below has no bound of its own. A case that fails at
    // step n takes Passed(n - 1) and adds its own FAIL line: an implausible length is step 3, so
    // it uses Passed(2). The seventh line fits only the default publisher; a case that passes with
    // another one takes Passed(6) and spells the last line out.
    const Text steps = {
        L"  ok    the file opens for reading and nobody holds it open for writing",
        L"  ok    exactly one signature entry",
        L"  ok    the entry's length (<length> bytes) is plausible",
        L"  ok    the entry reads whole",
        L"  ok    the signature verifies",
        L"  ok    the file is unchanged since signing and the signer's chain is trusted",
        L"  ok    the signer \"" + kGoodSignerName + L"\" is named by the publisher \"" +
            kPublisher + L"\""};
    return Text(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(count));
}

// Namespace-scope objects of one source file are initialised in the order of their definition.
// These strings therefore have to stay above the tables that copy them.
const std::wstring kWouldStart = L"Verdict: the launcher would start this file.";
const std::wstring kWouldNotStart = L"Verdict: the launcher would not start this file.";

std::wstring SignerNotNamed(const std::wstring& signer, const std::wstring& publisher) {
    // Both names are quoted as they are, so a signer without a displayable name shows up as an
    // empty pair of quotes.
    return L"  FAIL  the signer's display name \"" + signer +
           L"\" does not contain the expected publisher \"" + publisher +
           L"\" (letter case counts)";
}

const FileCase kFileCases[] = {
    {"GoodWithTheBuildsPublisher", L"good.exe", L"", 0,
     Joined({Checking(L"<fixtures>\\good.exe"), Passed(7), {kWouldStart}})},
    {"GoodWithTheSignersFullName", L"good.exe", L" " + Quoted(kGoodSignerName), 0,
     Joined({Checking(L"<fixtures>\\good.exe", kGoodSignerName),
             Passed(6),
             {L"  ok    the signer \"" + kGoodSignerName + L"\" is named by the publisher \"" +
                  kGoodSignerName + L"\"",
              kWouldStart}})},
    {"PublisherLongerThanTheSignersName", L"good.exe", L" " + Quoted(kGoodSignerName + L" Inc"), 1,
     Joined({Checking(L"<fixtures>\\good.exe", kGoodSignerName + L" Inc"),
             Passed(6),
             {SignerNotNamed(kGoodSignerName, kGoodSignerName + L" Inc"), kWouldNotStart}})},
    {"SignersNameInOtherLetterCase", L"case.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\case.exe"),
             Passed(6),
             {SignerNotNamed(Lowercase(kPublisher), kPublisher), kWouldNotStart}})},
    {"SignerWithoutADisplayableName", L"noname.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\noname.exe"),
             Passed(6),
             {SignerNotNamed(L"", kPublisher), kWouldNotStart}})},
    {"Unsigned", L"unsigned.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\unsigned.exe"),
             Passed(1),
             {L"  FAIL  no signature entry: the file is not signed", kWouldNotStart}})},
    // A table whose first entry is shorter than its own header: the system's enumeration of it
    // fails (Wine's sets no error code then), which is no unsigned file.
    {"CertificateTableTheSystemCannotEnumerate", L"length-short.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\length-short.exe"),
             Passed(1),
             {L"  FAIL  the certificate table cannot be read (the system gives no error code)",
              kWouldNotStart}})},
    {"TwoEntries", L"two-entries.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\two-entries.exe"),
             Passed(1),
             {L"  FAIL  more than one signature entry (2): the launcher accepts exactly one",
              kWouldNotStart}})},
    {"ImplausibleEntryLength", L"length-huge.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\length-huge.exe"),
             Passed(2),
             {L"  FAIL  implausible entry length: <length> bytes (header alone: 8 bytes; file: "
              L"<size> bytes)",
              kWouldNotStart}})},
    {"ChangedAfterSigning", L"changed.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\changed.exe"),
             Passed(5),
             {L"  FAIL  the file was changed after signing, or the signer's chain is not trusted "
              L"(0x80096010)",
              kWouldNotStart}})},
    {"MissingFile", L"missing.exe", L"", 1,
     Joined({Checking(L"<fixtures>\\missing.exe"),
             {L"  FAIL  the file cannot be opened (error 2: " + wren::SystemErrorText(2) + L")",
              kWouldNotStart}})},
    {"TooManyArguments", L"", L"a.exe b c", 2, {L"Wrencheck: too many arguments"}},
    {"UnknownOption", L"", L"--bogus", 2, {L"Wrencheck: unknown option --bogus"}},
};

class WrencheckFile : public Wrencheck, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WrencheckFile, ExplainsTheVerdictWithItsExitCode) {
    const FileCase& c = GetParam();
    // An empty fixture must stay an empty path: ExpectOutcome then skips the size lookup, which
    // would otherwise be given the fixtures folder itself.
    const std::wstring file = c.fixture.empty() ? L"" : Fixture(c.fixture);
    // A usage error: the problem, then the usage.
    const std::wstring usage = c.exitCode == 2 ? kWrencheckUsage : L"";
    // For the full-name case the command line becomes the quoted path of good.exe, a space and the
    // quoted signer name. The quotes keep a path or name with spaces a single argument.
    ExpectOutcome(Run(c.fixture.empty() ? c.arguments : Quoted(file) + c.arguments), c.exitCode,
                  c.output, file, usage);
}

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Table, WrencheckFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked for help, in either of its spellings: the usage alone, and no error.
TEST_F(Wrencheck, HelpIsTheUsage) {
    for (const wchar_t* asking : {L"--help", L"/?"}) {
        SCOPED_TRACE(wren::Utf8(asking));
        // The expected lines are empty, so the output must equal the usage text exactly, with no
        // problem line before it.
        ExpectOutcome(Run(asking), 0, {}, L"", kWrencheckUsage);
    }
}

TEST_F(Wrencheck, FileHeldOpenForWritingIsRefused) {
    const std::wstring copy = scratchDir_ + L"\\held.exe";
    // The test works on a copy, so the handle opened below never locks the fixture that the other
    // cases check.
    ASSERT_TRUE(CopyFileW(Fixture(L"good.exe").c_str(), copy.c_str(), FALSE));
    {
        // The writer lets others read and write, so it is its own write access that gets the file
        // refused, not a sharing mode that shuts readers out.
        const wren::UniqueHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.valid());
        // This run has to happen while writer is alive; the end of the block closes the handle.
        ExpectOutcome(Run(Quoted(copy)), 1,
                      Joined({Checking(L"<scratch>\\held.exe"),
                              {L"  FAIL  the file is held open for writing (or without read "
                               L"sharing) by another process",
                               kWouldNotStart}}),
                      copy);
    }
    // The same copy passes all seven steps once the handle is closed, which shows that the refusal
    // came from the open handle and not from the copying.
    ExpectOutcome(Run(Quoted(copy)), 0,
                  Joined({Checking(L"<scratch>\\held.exe"), Passed(7), {kWouldStart}}), copy);
}

// A file that opens and whose every read fails (the build's link to a Linux attribute file): the
// enumeration of its certificate table fails with the system's error, which is named.
TEST_F(Wrencheck, ACertificateTableThatCannotBeReadNamesTheSystemsError) {
    const std::wstring file = FromBuildPath(WREN_REFUSED_READ_FILE);
    // The test first finds out which error this system gives for the read and then expects that
    // code and its text, so no particular value is fixed here.
    DWORD error = ERROR_SUCCESS;
    {
        const wren::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
        // A file that cannot even be opened would fail at the check's first step and not at the
        // certificate table, so the case is skipped.
        if (!handle) {
            GTEST_SKIP() << "the build made no such file (it needs /sys/class/net/lo/speed)";
        }
        char byte = 0;
        DWORD read = 0;
        // One byte is enough to tell. If the read succeeds, the condition under test does not
        // exist on this system.
        if (ReadFile(handle.get(), &byte, 1, &read, nullptr)) {
            GTEST_SKIP() << "this system reads " << wren::Utf8(file);
        }
        // The error has to be fetched straight after the failed read: closing the handle at the
        // end of the block may change the thread's last error.
        error = GetLastError();
    }
    // Passed(1) belongs here because the file does open; only the reading of its certificate table
    // fails. No file is named for the sizes, since no expected line contains one.
    ExpectOutcome(Run(Quoted(file)), 1,
                  Joined({Checking(file),
                          Passed(1),
                          {L"  FAIL  the certificate table cannot be read (error " +
                               std::to_wstring(error) + L": " + wren::SystemErrorText(error) + L")",
                           kWouldNotStart}}));
}

// ---------------------------------------------------------------------------------------------
// No file: what the launcher would do now, on laid-out install folders. Nothing may change.

struct InstallCase;

class WrencheckInstall : public Wrencheck {
  public:
    // The layout functions are public because the table's lambdas, which are not members, call
    // them on the fixture they are given.
    void Install(const std::wstring& source, const std::wstring& version) {
        InstallClient(source, version);
    }
    void LauncherConfig(const std::wstring& version) {
        // Both config writers use the bitness the launcher code reports for itself, and the
        // expected texts name wrentest::kBitness, so the two have to agree.
        WriteLauncherConfig(version, TLauncherForm::GetBitness());
    }
    void InstallConfig(const std::wstring& version) {
        WriteInstallConfig(version, TLauncherForm::GetBitness());
    }
    // Opens the file without any sharing, as another program may, until the case is over.
    void HoldWithoutSharing(const std::wstring& path) {
        // The handle goes into a member because it must outlast the lambda that asks for it and
        // stay open while Wrencheck.exe runs.
        held_ = wrentest::HoldWithoutSharing(path);
        EXPECT_TRUE(held_.valid());
    }
    // Defined further down, once InstallCase is complete. The two types refer to each other: a
    // case's layOut takes this fixture, and this function takes a case.
    void RunCase(const InstallCase& c, const std::wstring& arguments);

  private:
    wren::UniqueHandle held_;
};

struct InstallCase {
    // Used only as a trace message, so unlike FileCase's name it may contain spaces.
    const char* name;
    // Called on an empty install folder; whatever it does not create is absent for the run.
    std::function<void(WrencheckInstall&)> layOut;
    DWORD exitCode;
    std::vector<std::wstring> output;
};

void WrencheckInstall::RunCase(const InstallCase& c, const std::wstring& arguments) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // All cases of the table share one fixture object and one install folder, so the previous
    // case's files have to go before the next layout.
    std::filesystem::remove_all(std::filesystem::path(InstallDir()), ignored);
    std::filesystem::create_directories(std::filesystem::path(InstallDir()));
    c.layOut(*this);
    // The snapshots are taken after the layout and before the run, so a later difference can only
    // have come from the run.
    const std::wstring launcherBefore = ReadUtf8File(LauncherConfigPath());
    const std::wstring installBefore = ReadUtf8File(InstallConfigPath());
    // Existence is compared as well as content, because a real launcher run would merge the
    // install config and then delete it.
    const bool installExisted = std::filesystem::exists(std::filesystem::path(InstallConfigPath()));

    // The signed client supplies the sizes in each case. Cases without one are not affected, as
    // they never reach the line that prints a length.
    ExpectOutcome(Run(arguments), c.exitCode, c.output, SignedClient());

    EXPECT_EQ(ReadUtf8File(LauncherConfigPath()), launcherBefore);
    EXPECT_EQ(ReadUtf8File(InstallConfigPath()), installBefore);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(InstallConfigPath())), installExisted);
    // Even a verdict that the launcher would start the client must leave no client started.
    EXPECT_TRUE(ClientRecords(0, 0ms).empty()) << "a client was started";
    // Released only now, so that the configs are read under the same lock before and after the
    // run. It also has to happen before the next case, whose clean-up could not delete a file held
    // without sharing.
    held_.reset();
}

// Expected paths are written with the <install> placeholder, because ExpectOutcome puts it into
// the real output before comparing.
const std::wstring kLauncherConfig = L"<install>\\" + wrentest::kLauncherConfig;
const std::wstring kInstallConfig = L"<install>\\" + wrentest::kInstallConfig;

std::wstring Client(const std::wstring& version) {
    // For version 1.0.0 this gives <install>\Main\1.0.0\, then a folder named after the bitness,
    // then the client's file name.
    return L"<install>\\Main\\" + version + L"\\" + wrentest::kBitness + L"\\" +
           wrentest::kClientExe;
}

// The heading, and what the two records say.
Text Records(const std::wstring& launcherConfig, const std::wstring& installConfig) {
    // Each parameter is the whole text after its label, so a record can be shown as absent ("none
    // at ..."), as read (Says) or as unreadable with the parser's reason.
    return {L"What Wrenstart (" + wrentest::kBitness +
                L"-bit) would do now for this user (nothing is changed)",
            L"  install folder: <install>", L"  launcher config: " + launcherConfig,
            L"  install config: " + installConfig};
}

std::wstring Says(const std::wstring& path, const std::wstring& version) {
    return path + L" says version \"" + version + L"\", bitness \"" + wrentest::kBitness + L"\"";
}

Text WouldLog(const Text& lines) {
    Text shown;
    for (const std::wstring& line : lines) {
        shown.push_back(L"  the launcher would log: " + line);
    }
    return shown;
}

const Text kNoInstallConfig = WouldLog({L"No install config at : " + kInstallConfig});
const Text kFoundConfig = WouldLog({L"Found config at : " + kLauncherConfig});
const Text kNobodyRuns = {L"  instance mutex \"Wrenstart.exe\": free",
                          L"  clients running: none (" + wrentest::kClientExe + L")"};

// The client's path and its signature check.
Text Checked(const std::wstring& version) {
    return {L"  executable: " + Client(version),
            L"  signature check (expected publisher \"" + kPublisher + L"\"):"};
}

std::wstring WouldStart(const std::wstring& version) {
    return L"Verdict: the launcher would start " + Client(version) + L".";
}

// Each output follows one order: the two records, the install config step, the launcher config
// step, mutex and clients, then executable, signature steps and verdict. An early stop drops the
// later parts: without a usable config there is no executable line, and for a missing client the
// signature heading is left out too. Positions matter, since the test below reuses entry 1 for
// --install.
const InstallCase kInstallCases[] = {
    {"no records", [](WrencheckInstall&) {}, 1,
     Joined({Records(L"none at " + kLauncherConfig, L"none at " + kInstallConfig),
             kNoInstallConfig,
             WouldLog({L"No config at : " + kLauncherConfig}),
             kNobodyRuns,
             {L"Verdict: the launcher would start nothing (no exe)."}})},
    {"launcher config and a signed client",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.LauncherConfig(L"1.0.0");
     },
     0,
     Joined({Records(Says(kLauncherConfig, L"1.0.0"), L"none at " + kInstallConfig),
             kNoInstallConfig,
             kFoundConfig,
             kNobodyRuns,
             Checked(L"1.0.0"),
             Passed(7),
             {WouldStart(L"1.0.0")}})},
    {"waiting install config names a new version",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.Install(SignedClient(), L"2.0.0");
         w.LauncherConfig(L"1.0.0");
         // Both versions are installed and the launcher config still names 1.0.0, so the expected
         // 2.0.0 can only come from the waiting install config. RunCase then checks that both
         // records are still as laid out.
         w.InstallConfig(L"2.0.0");
     },
     0,
     Joined({Records(Says(kLauncherConfig, L"1.0.0"), Says(kInstallConfig, L"2.0.0")),
             kFoundConfig,
             {L"  the launcher would merge the install config into the launcher config and "
              L"delete it"},
             kNobodyRuns,
             Checked(L"2.0.0"),
             Passed(7),
             {WouldStart(L"2.0.0")}})},
    // The dry run fails: nothing would be merged or deleted.
    {"install config that cannot be parsed",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.LauncherConfig(L"1.0.0");
         // The temporary stream closes the file at the end of this statement, before the run. The
         // element is never closed, and ParserReason is given the same text to supply the expected
         // message. A valid launcher config and a signed client are in place, yet nothing would
         // start.
         std::ofstream(std::filesystem::path(InstallConfigPath()), std::ios::binary) << "<Main>";
     },
     1,
     Joined({Records(Says(kLauncherConfig, L"1.0.0"), kInstallConfig +
                                                          L" cannot be read: EDOMParseError: " +
                                                          recordtest::ParserReason(L"<Main>")),
             kNobodyRuns,
             WouldLog({L"EDOMParseError: " + recordtest::ParserReason(L"<Main>")}),
             {L"Verdict: the launcher would start nothing."}})},
    {"launcher config held without sharing",
     [](WrencheckInstall& w) {
         w.LauncherConfig(L"1.0.0");
         // The config exists but can be neither read nor copied, so the dry run goes on as if
         // there were none and ends at "no exe". No client needs to be installed for that.
         w.HoldWithoutSharing(LauncherConfigPath());
     },
     1,
     Joined({Records(kLauncherConfig + L" cannot be read: EDOMParseError: " +
                         wren::SystemErrorText(ERROR_SHARING_VIOLATION),
                     L"none at " + kInstallConfig),
             {L"  " + kLauncherConfig + L" cannot be copied for the dry run (error 32: " +
              wren::SystemErrorText(ERROR_SHARING_VIOLATION) + L"); what follows is without it"},
             kNoInstallConfig,
             WouldLog({L"No config at : " + kLauncherConfig}),
             kNobodyRuns,
             {L"Verdict: the launcher would start nothing (no exe)."}})},
    {"unsigned client",
     [](WrencheckInstall& w) {
         // The sample client is installed unsigned, so its path is found and the check fails at
         // its second step, the signature entry.
         w.Install(BinDir() + L"\\wrensampleclient.exe", L"1.0.0");
         w.LauncherConfig(L"1.0.0");
     },
     1,
     Joined({Records(Says(kLauncherConfig, L"1.0.0"), L"none at " + kInstallConfig),
             kNoInstallConfig,
             kFoundConfig,
             kNobodyRuns,
             Checked(L"1.0.0"),
             Passed(1),
             {L"  FAIL  no signature entry: the file is not signed",
              L"Verdict: the launcher would start nothing (No valid file)."}})},
    {"client missing", [](WrencheckInstall& w) { w.LauncherConfig(L"3.0.0"); }, 1,
     Joined({Records(Says(kLauncherConfig, L"3.0.0"), L"none at " + kInstallConfig),
             kNoInstallConfig,
             kFoundConfig,
             kNobodyRuns,
             {L"  executable: " + Client(L"3.0.0"), L"  FAIL  no executable at that path",
              L"Verdict: the launcher would start nothing."}})},
};

TEST_F(WrencheckInstall, ExplainsWhatTheLauncherWouldDoAndChangesNothing) {
    for (const InstallCase& c : kInstallCases) {
        RunCase(c, L"");
    }
    // --install is the same as no argument.
    RunCase(kInstallCases[1], L"--install");
}

TEST_F(WrencheckInstall, NamesAHeldInstanceMutexAndRunningClients) {
    InstallClient(SignedClient(), L"1.0.0");
    WriteLauncherConfig(L"1.0.0", TLauncherForm::GetBitness());
    const Text records =
        Joined({Records(Says(kLauncherConfig, L"1.0.0"), L"none at " + kInstallConfig),
                kNoInstallConfig, kFoundConfig});
    // This first run, with the mutex free and no client running, is the baseline: what differs in
    // the second run comes from the two conditions set up in between.
    ExpectOutcome(
        Run(L""), 0,
        Joined({records, kNobodyRuns, Checked(L"1.0.0"), Passed(7), {WouldStart(L"1.0.0")}}),
        SignedClient());

    // The handle stays open until the test ends, so the mutex exists throughout the second run.
    const wren::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
    StartBlockingClient(TLauncherForm::ExeFileName());
    // The exit code stays 0, because the launcher would still start the client; only the mutex and
    // client lines and the verdict change, the last now speaking of a second copy.
    ExpectOutcome(Run(L""), 0,
                  Joined({records,
                          {L"  instance mutex \"Wrenstart.exe\": held by a launcher now",
                           L"  clients running: yes (" + wrentest::kClientExe + L")"},
                          Checked(L"1.0.0"),
                          Passed(7),
                          {L"Verdict: the launcher would start " + Client(L"1.0.0") +
                           L" as a second copy (only when it has arguments)."}}),
                  SignedClient());
}

} // namespace
