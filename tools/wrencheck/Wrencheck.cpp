// Wrencheck: will the launcher accept this client, will the host accept this engine runtime? For
// the client's release and support engineers. Runs the launcher's and the host's own code, never
// a copy of it, and changes nothing.
//   Wrencheck.exe <client.exe> [publisher]   the launcher's signature check, step by step
//   Wrencheck.exe [--install]                what the launcher would do now for this user
//   Wrencheck.exe --engine <folder>          whether the host would run its children with the
//                                            runtime of that folder, step by step
//   Wrencheck.exe --switches <switch>... [<url>...]
//                                            how the host reads wm-custom-schemes and
//                                            wm-ipc-origins, and whether script in a frame at
//                                            each URL may send
// Exit code: 0 when the launcher would start the client (the host would run its children; reads
// the switches as written), 1 when not, 2 on usage errors.

#include "EngineCheck.h"
#include "Errors.h"
#include "Report.h"
#include "SwitchCheck.h"
#include "fLauncher.h"
#include "uSignCheck.h"

#include "wren/CommandLine.h"
#include "wren/ConsoleText.h"
#include "wren/Handles.h"
#include "wren/SystemString.h"

#include <windows.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kWouldStart = 0;
constexpr int kWouldNotStart = 1;
constexpr int kUsageError = 2;

const wchar_t kUsage[] =
    L"usage: Wrencheck.exe <client.exe> [publisher]\n"
    L"       Wrencheck.exe [--install]\n"
    L"       Wrencheck.exe --engine <folder>\n"
    L"       Wrencheck.exe --switches <switch>... [<url>...]\n"
    L"The first form runs the launcher's signature check on the file (publisher: the launcher's\n"
    L"own, when left out); the second explains what the launcher would do now for this user; the\n"
    L"third explains whether Wrenhost.exe of this build, started with --wm-cef-dir=<folder>,\n"
    L"would run its children with the engine runtime of that folder; the fourth explains how it\n"
    L"reads --wm-custom-schemes and --wm-ipc-origins, and whether script in a frame at each URL\n"
    L"may send.\n"
    L"Exit code 0 when the launcher would start the client (the host would run its children;\n"
    L"reads the switches as written and lets every frame named send), 1 when not, 2 on usage\n"
    L"errors.\n";

int UsageError(const std::wstring& problem) {
    wren::WriteText(GetStdHandle(STD_ERROR_HANDLE), L"Wrencheck: " + problem + L"\n" + kUsage);
    return kUsageError;
}

std::wstring Hex(unsigned long value) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", value);
    return text;
}

// The system's error, or that it gave none (a failure that sets no code).
std::wstring ErrorOrNone(unsigned long code) {
    return code != 0 ? ErrorText(code) : L"the system gives no error code";
}

// The lines for each step of the check: the passed ones, then the failed one, if any.
void ExplainSignature(const SignatureVerdict& verdict, const std::wstring& publisher) {
    const auto passed = [&](SignatureStep step) {
        return verdict.Passed() || static_cast<int>(verdict.step) > static_cast<int>(step);
    };
    const auto report = [&](SignatureStep step, const std::wstring& ok,
                            const std::wstring& failed) {
        if (passed(step)) {
            Print(Ok(ok));
        } else if (verdict.step == step) {
            Print(Failed(failed));
        }
    };
    if (verdict.step == SignatureStep::NoPublisher) {
        Print(Failed(L"the expected publisher name is empty"));
        return;
    }
    if (verdict.step == SignatureStep::SystemFunctions) {
        Print(Failed(L"the cryptography and trust functions cannot be bound from the system "
                     L"folder"));
        return;
    }
    report(SignatureStep::OpenFile,
           L"the file opens for reading and nobody holds it open for writing",
           verdict.error == ERROR_SHARING_VIOLATION
               ? L"the file is held open for writing (or without read sharing) by another process"
               : L"the file cannot be opened (" + ErrorText(verdict.error) + L")");
    report(SignatureStep::EntryCount, L"exactly one signature entry",
           verdict.tableUnreadable
               ? L"the certificate table cannot be read (" + ErrorOrNone(verdict.error) + L")"
           : verdict.entryCount == 0
               ? L"no signature entry: the file is not signed"
               : L"more than one signature entry (" + std::to_wstring(verdict.entryCount) +
                     L"): the launcher accepts exactly one");
    report(SignatureStep::EntryLength,
           L"the entry's length (" + std::to_wstring(verdict.entryLength) + L" bytes) is plausible",
           verdict.fileSize == 0
               ? L"the entry's header cannot be read (" + ErrorText(verdict.error) + L")"
               : L"implausible entry length: " + std::to_wstring(verdict.entryLength) +
                     L" bytes (header alone: 8 bytes; file: " + std::to_wstring(verdict.fileSize) +
                     L" bytes)");
    report(SignatureStep::ReadEntry, L"the entry reads whole",
           L"the entry cannot be read whole (" + ErrorText(verdict.error) + L")");
    report(SignatureStep::MessageSignature, L"the signature verifies",
           L"the signature does not verify (" + Hex(verdict.error) + L")");
    report(SignatureStep::Trust,
           L"the file is unchanged since signing and the signer's chain is trusted",
           L"the file was changed after signing, or the signer's chain is not trusted (" +
               Hex(static_cast<unsigned long>(verdict.trustResult)) + L")");
    report(SignatureStep::Publisher,
           L"the signer \"" + verdict.signerName + L"\" is named by the publisher \"" + publisher +
               L"\"",
           L"the signer's display name \"" + verdict.signerName +
               L"\" does not contain the expected publisher \"" + publisher +
               L"\" (letter case counts)");
}

int CheckFile(const std::wstring& path, const std::wstring& publisher) {
    Print(L"Signature check of " + path);
    Print(L"  expected publisher: \"" + publisher + L"\"");
    const SignatureVerdict verdict = CheckSignatureSteps(path, publisher);
    ExplainSignature(verdict, publisher);
    Print(verdict.Passed() ? L"Verdict: the launcher would start this file."
                           : L"Verdict: the launcher would not start this file.");
    return verdict.Passed() ? kWouldStart : kWouldNotStart;
}

// The launcher's version record operations, run on copies of the record files in a scratch
// folder: the merge of a waiting install config runs for real there, and the records of the
// user stay as they are. The lines the launcher would log are kept.
class TDryRunLauncher : public TLauncherForm {
  public:
    explicit TDryRunLauncher(std::wstring scratchHome)
        : TLauncherForm(L"Wrenstart.exe", false), scratchHome_(std::move(scratchHome)) {}
    std::wstring GetHomePath() override { return scratchHome_; }
    void Log(const std::wstring& AText) override { lines.push_back(AText); }

    std::vector<std::wstring> lines;

  private:
    std::wstring scratchHome_;
};

// The user's temporary folder, with its trailing "\"; empty when the system names none. The
// variables that name it may be longer than MAX_PATH.
std::wstring TemporaryFolder() {
    return wren::ReadSystemString(GetTempPathW);
}

// A scratch folder of this process's own, removed with everything in it at the end.
class TScratchFolder {
  public:
    TScratchFolder() {
        path_ = TemporaryFolder() + L"wrencheck-" + std::to_wstring(GetCurrentProcessId());
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
        std::filesystem::create_directories(std::filesystem::path(path_) / L"Wrenmail");
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// What a record file says, read with the launcher's own reader.
void DescribeRecord(TLauncherForm& launcher, const std::wstring& label, const std::wstring& path) {
    if (!FileExists(path)) {
        Print(L"  " + label + L": none at " + path);
        return;
    }
    try {
        std::wstring version;
        std::wstring bitness;
        launcher.GetVersionFromConfig(path, version, bitness);
        Print(L"  " + label + L": " + path + L" says version \"" + version + L"\", bitness \"" +
              bitness + L"\"");
    } catch (const Exception& error) {
        Print(L"  " + label + L": " + path + L" cannot be read: " + error.ClassName() + L": " +
              error.Message());
    }
}

// Copies a record file into the scratch install folder when it exists. A file that cannot be
// copied (held open without read sharing) is named: the dry run then cannot see it.
void CopyRecord(const std::wstring& from, const std::wstring& to) {
    if (FileExists(from) && !CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        Print(L"  " + from + L" cannot be copied for the dry run (" + ErrorText(GetLastError()) +
              L"); what follows is without it");
    }
}

// The text with the scratch folder's path put back to the user's home path.
std::wstring FromScratch(std::wstring text, const std::wstring& scratch, const std::wstring& home) {
    const std::size_t at = text.find(scratch);
    return at == std::wstring::npos ? text : text.replace(at, scratch.size(), home);
}

int CheckInstall() {
    const wren::ComApartment com;
    TLauncherForm launcher(L"Wrenstart.exe", false);
    const std::wstring home = launcher.GetHomePath();
    Print(L"What Wrenstart (" + TLauncherForm::GetBitness() +
          L"-bit) would do now for this user (nothing is changed)");
    Print(L"  install folder: " + launcher.GetWrenmailInstallDir());
    const std::wstring installConfig = launcher.GetInstallConfigFilePath();
    const std::wstring launcherConfig = launcher.GetLauncherConfigFilePath();
    DescribeRecord(launcher, L"launcher config", launcherConfig);
    DescribeRecord(launcher, L"install config", installConfig);

    const TScratchFolder scratch;
    TDryRunLauncher dryRun(scratch.Path());
    CopyRecord(installConfig, dryRun.GetInstallConfigFilePath());
    CopyRecord(launcherConfig, dryRun.GetLauncherConfigFilePath());
    std::wstring exe;
    std::wstring failure;
    try {
        exe = FromScratch(dryRun.GetExePath(), scratch.Path(), home);
    } catch (const Exception& error) {
        failure = error.ClassName() + L": " + error.Message();
    }
    for (const std::wstring& line : dryRun.lines) {
        Print(L"  the launcher would log: " + FromScratch(line, scratch.Path(), home));
    }
    if (FileExists(installConfig) && failure.empty()) {
        Print(L"  the launcher would merge the install config into the launcher config and "
              L"delete it");
    }

    const bool mutexHeld = launcher.MutexExists(kInstanceMutexName);
    Print(mutexHeld ? L"  instance mutex \"Wrenstart.exe\": held by a launcher now"
                    : L"  instance mutex \"Wrenstart.exe\": free");
    Print(launcher.ProcessExists(TLauncherForm::ExeFileName())
              ? L"  clients running: yes (" + TLauncherForm::ExeFileName() + L")"
              : L"  clients running: none (" + TLauncherForm::ExeFileName() + L")");

    if (!failure.empty()) {
        Print(L"  the launcher would log: " + failure);
        Print(L"Verdict: the launcher would start nothing.");
        return kWouldNotStart;
    }
    if (exe.empty()) {
        Print(L"Verdict: the launcher would start nothing (no exe).");
        return kWouldNotStart;
    }
    Print(L"  executable: " + exe);
    if (!FileExists(exe)) {
        Print(Failed(L"no executable at that path"));
        Print(L"Verdict: the launcher would start nothing.");
        return kWouldNotStart;
    }
    const SignatureVerdict verdict = CheckSignatureSteps(exe, kExpectedPublisher);
    Print(L"  signature check (expected publisher \"" + std::wstring(kExpectedPublisher) + L"\"):");
    ExplainSignature(verdict, kExpectedPublisher);
    if (!verdict.Passed()) {
        Print(L"Verdict: the launcher would start nothing (No valid file).");
        return kWouldNotStart;
    }
    Print(L"Verdict: the launcher would start " + exe +
          (mutexHeld ? L" as a second copy (only when it has arguments)." : L"."));
    return kWouldStart;
}

} // namespace

int wmain() {
    const std::vector<std::wstring> rest = wren::CommandLineArguments(GetCommandLineW());
    try {
        if (rest.empty() || (rest.size() == 1 && rest[0] == L"--install")) {
            return CheckInstall();
        }
        if (rest.size() == 1 && (rest[0] == L"--help" || rest[0] == L"/?")) {
            wren::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), kUsage);
            return kWouldStart;
        }
        if (rest[0] == L"--engine") {
            if (rest.size() == 1) {
                return UsageError(L"--engine needs a folder");
            }
            if (rest.size() > 2) {
                return UsageError(L"too many arguments");
            }
            return CheckEngine(rest[1]);
        }
        if (rest[0] == L"--switches") {
            if (rest.size() == 1) {
                return UsageError(L"--switches needs a switch or a URL");
            }
            return CheckSwitches(std::span<const std::wstring>(rest).subspan(1));
        }
        for (const std::wstring& argument : rest) {
            if (argument.rfind(L"--", 0) == 0) {
                return UsageError(L"unknown option " + argument);
            }
        }
        if (rest.size() > 2) {
            return UsageError(L"too many arguments");
        }
        if (rest[0].empty()) {
            return UsageError(L"the file name is empty");
        }
        return CheckFile(rest[0], rest.size() == 2 ? rest[1] : std::wstring(kExpectedPublisher));
    } catch (const std::exception&) {
        wren::WriteText(GetStdHandle(STD_ERROR_HANDLE), L"Wrencheck: out of memory\n");
        return kWouldNotStart;
    }
}
