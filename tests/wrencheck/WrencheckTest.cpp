// Wrencheck.exe as a release or support engineer runs it: its verdict, its exit code and the
// step it names, on the signature-check fixtures and on install folders laid out in this prefix.

#include "LauncherHarness.h"
#include "ParserReason.h"

#include "fLauncher.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace launchertest;

namespace {

const std::wstring kPublisher = kExpectedPublisher;
const std::wstring kGoodSignerName = kPublisher + L" Ltd"; // the good test leaf's subject

std::wstring Fixture(const std::wstring& name) {
    return BinDir() + L"\\signcheck-fixtures\\" + name;
}

std::wstring SignedClient() {
    return FromBuildPath(WREN_SIGNED_CLIENT);
}

std::wstring Lowercase(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

struct Outcome {
    DWORD exitCode = STILL_ACTIVE;
    std::wstring output; // standard output and error together
};

class Wrencheck : public LauncherTest {
  protected:
    // Runs Wrencheck.exe with `arguments` to its end.
    Outcome Run(const std::wstring& arguments) {
        // A file of its own per run of this test program: Wine may still hold the file of a
        // run of an earlier test for a moment (seen in the emulated 32-bit machine).
        static int runs = 0;
        const std::wstring outputPath =
            scratchDir_ + L"\\wrencheck-output-" + std::to_wstring(++runs) + L".txt";
        Outcome outcome;
        {
            const Process process = StartWithOutput(BinDir() + L"\\Wrencheck.exe",
                                                    L"Wrencheck.exe " + arguments, outputPath);
            if (!process.Started()) {
                return outcome;
            }
            EXPECT_TRUE(process.WaitEnded(60s)) << "Wrencheck.exe did not end";
            outcome.exitCode = process.ExitCode();
        }
        outcome.output = ReadUtf8File(outputPath);
        return outcome;
    }

    static void ExpectOutcome(const Outcome& outcome, DWORD exitCode,
                              const std::vector<std::wstring>& texts) {
        EXPECT_EQ(outcome.exitCode, exitCode) << wren::Utf8(outcome.output);
        for (const std::wstring& text : texts) {
            EXPECT_NE(outcome.output.find(text), std::wstring::npos)
                << "missing: " << wren::Utf8(text) << "\nin:\n"
                << wren::Utf8(outcome.output);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// A file and a publisher: the launcher's signature check, step by step.

struct FileCase {
    const char* name;
    std::wstring arguments;
    DWORD exitCode;
    std::vector<std::wstring> texts; // each must appear in the output
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

const std::wstring kWouldStart = L"Verdict: the launcher would start this file.";
const std::wstring kWouldNotStart = L"Verdict: the launcher would not start this file.";

const FileCase kFileCases[] = {
    {"GoodWithTheBuildsPublisher",
     Quoted(Fixture(L"good.exe")),
     0,
     {L"expected publisher: \"" + kPublisher + L"\"",
      L"ok    the signer \"" + kGoodSignerName + L"\" is named by the publisher \"" + kPublisher +
          L"\"",
      kWouldStart}},
    {"GoodWithTheSignersFullName",
     Quoted(Fixture(L"good.exe")) + L" " + Quoted(kGoodSignerName),
     0,
     {kWouldStart}},
    {"PublisherLongerThanTheSignersName",
     Quoted(Fixture(L"good.exe")) + L" " + Quoted(kGoodSignerName + L" Inc"),
     1,
     {L"FAIL  the signer's display name \"" + kGoodSignerName +
          L"\" does not contain the expected publisher \"" + kGoodSignerName + L" Inc\"",
      kWouldNotStart}},
    {"SignersNameInOtherLetterCase",
     Quoted(Fixture(L"case.exe")),
     1,
     {L"FAIL  the signer's display name \"" + Lowercase(kPublisher) + L"\"", kWouldNotStart}},
    {"SignerWithoutADisplayableName",
     Quoted(Fixture(L"noname.exe")),
     1,
     {L"FAIL  the signer's display name \"\" does not contain", kWouldNotStart}},
    {"Unsigned",
     Quoted(Fixture(L"unsigned.exe")),
     1,
     {L"FAIL  no signature entry", kWouldNotStart}},
    {"TwoEntries",
     Quoted(Fixture(L"two-entries.exe")),
     1,
     {L"FAIL  more than one signature entry (2)", kWouldNotStart}},
    {"ImplausibleEntryLength",
     Quoted(Fixture(L"length-huge.exe")),
     1,
     {L"FAIL  implausible entry length: 4294967288 bytes", kWouldNotStart}},
    {"ChangedAfterSigning",
     Quoted(Fixture(L"changed.exe")),
     1,
     {L"ok    the signature verifies",
      L"FAIL  the file was changed after signing, or the signer's chain is not trusted "
      L"(0x80096010)",
      kWouldNotStart}},
    {"MissingFile",
     Quoted(Fixture(L"missing.exe")),
     1,
     {L"FAIL  the file cannot be opened (error 2: " + wren::SystemErrorText(2) + L")\n",
      kWouldNotStart}},
    {"TooManyArguments", L"a.exe b c", 2, {L"too many arguments", L"usage: Wrencheck.exe"}},
    {"UnknownOption", L"--bogus", 2, {L"unknown option --bogus"}},
};

class WrencheckFile : public Wrencheck, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WrencheckFile, ExplainsTheVerdictWithItsExitCode) {
    const FileCase& c = GetParam();
    ExpectOutcome(Run(c.arguments), c.exitCode, c.texts);
}

INSTANTIATE_TEST_SUITE_P(Table, WrencheckFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wrencheck, FileHeldOpenForWritingIsRefused) {
    const std::wstring copy = scratchDir_ + L"\\held.exe";
    ASSERT_TRUE(CopyFileW(Fixture(L"good.exe").c_str(), copy.c_str(), FALSE));
    {
        const wren::UniqueHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.valid());
        ExpectOutcome(Run(Quoted(copy)), 1, {L"FAIL  the file is held open for writing"});
    }
    ExpectOutcome(Run(Quoted(copy)), 0, {kWouldStart});
}

// ---------------------------------------------------------------------------------------------
// No file: what the launcher would do now, on laid-out install folders. Nothing may change.

struct InstallCase;

class WrencheckInstall : public Wrencheck {
  public:
    void Install(const std::wstring& source, const std::wstring& version) {
        InstallClient(source, version);
    }
    void LauncherConfig(const std::wstring& version) {
        WriteLauncherConfig(version, TLauncherForm::GetBitness());
    }
    void InstallConfig(const std::wstring& version) {
        WriteInstallConfig(version, TLauncherForm::GetBitness());
    }
    // Opens the file without any sharing, as another program may, until the case is over.
    void HoldWithoutSharing(const std::wstring& path) {
        held_.reset(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(held_.valid());
    }
    void RunCase(const InstallCase& c, const std::wstring& arguments);

  private:
    wren::UniqueHandle held_;
};

struct InstallCase {
    const char* name;
    std::function<void(WrencheckInstall&)> layOut;
    DWORD exitCode;
    std::vector<std::wstring> texts;
};

void WrencheckInstall::RunCase(const InstallCase& c, const std::wstring& arguments) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(InstallDir()), ignored);
    std::filesystem::create_directories(std::filesystem::path(InstallDir()));
    c.layOut(*this);
    const std::wstring launcherBefore = ReadUtf8File(LauncherConfigPath());
    const std::wstring installBefore = ReadUtf8File(InstallConfigPath());
    const bool installExisted = std::filesystem::exists(std::filesystem::path(InstallConfigPath()));

    ExpectOutcome(Run(arguments), c.exitCode, c.texts);

    EXPECT_EQ(ReadUtf8File(LauncherConfigPath()), launcherBefore);
    EXPECT_EQ(ReadUtf8File(InstallConfigPath()), installBefore);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(InstallConfigPath())), installExisted);
    EXPECT_TRUE(ClientRecords(0, 0ms).empty()) << "a client was started";
    held_.reset();
}

std::wstring WouldStart(const std::wstring& version) {
    return L"Verdict: the launcher would start " + ClientPath(version) + L".";
}
const std::wstring kStartsNothing = L"Verdict: the launcher would start nothing";

const InstallCase kInstallCases[] = {
    {"no records",
     [](WrencheckInstall&) {},
     1,
     {L"launcher config: none at ", L"the launcher would log: No config at : ", kStartsNothing}},
    {"launcher config and a signed client",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.LauncherConfig(L"1.0.0");
     },
     0,
     {L"says version \"1.0.0\"", L"ok    the file is unchanged since signing",
      WouldStart(L"1.0.0")}},
    {"waiting install config names a new version",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.Install(SignedClient(), L"2.0.0");
         w.LauncherConfig(L"1.0.0");
         w.InstallConfig(L"2.0.0");
     },
     0,
     {L"install config: " + InstallConfigPath() + L" says version \"2.0.0\"",
      L"the launcher would merge the install config into the launcher config and delete it",
      L"executable: " + ClientPath(L"2.0.0"), WouldStart(L"2.0.0")}},
    {"install config that cannot be parsed",
     [](WrencheckInstall& w) {
         w.Install(SignedClient(), L"1.0.0");
         w.LauncherConfig(L"1.0.0");
         std::ofstream(std::filesystem::path(InstallConfigPath()), std::ios::binary) << "<Main>";
     },
     1,
     // Whole lines: the path before the reason, the line's end right after it.
     {L"  install config: " + InstallConfigPath() + L" cannot be read: EDOMParseError: " +
          recordtest::ParserReason(L"<Main>") + L"\n",
      L"  the launcher would log: EDOMParseError: " + recordtest::ParserReason(L"<Main>") + L"\n",
      kStartsNothing}},
    {"launcher config held without sharing",
     [](WrencheckInstall& w) {
         w.LauncherConfig(L"1.0.0");
         w.HoldWithoutSharing(LauncherConfigPath());
     },
     1,
     {L"  launcher config: " + LauncherConfigPath() + L" cannot be read: EDOMParseError: " +
          wren::SystemErrorText(ERROR_SHARING_VIOLATION) + L"\n",
      L"  " + LauncherConfigPath() + L" cannot be copied for the dry run (error 32: " +
          wren::SystemErrorText(ERROR_SHARING_VIOLATION) + L"); what follows is without it\n",
      L"  the launcher would log: No config at : " + LauncherConfigPath() + L"\n", kStartsNothing}},
    {"unsigned client",
     [](WrencheckInstall& w) {
         w.Install(BinDir() + L"\\wrensampleclient.exe", L"1.0.0");
         w.LauncherConfig(L"1.0.0");
     },
     1,
     {L"FAIL  no signature entry", L"start nothing (No valid file)"}},
    {"client missing",
     [](WrencheckInstall& w) { w.LauncherConfig(L"3.0.0"); },
     1,
     {L"executable: " + ClientPath(L"3.0.0"), L"FAIL  no executable at that path", kStartsNothing}},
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
    ExpectOutcome(Run(L""), 0,
                  {L"instance mutex \"Wrenstart.exe\": free", L"clients running: none"});

    const wren::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
    StartBlockingClient(TLauncherForm::ExeFileName());
    ExpectOutcome(Run(L""), 0,
                  {L"instance mutex \"Wrenstart.exe\": held by a launcher now",
                   L"clients running: yes (" + TLauncherForm::ExeFileName() + L")",
                   L"as a second copy"});
}

} // namespace
