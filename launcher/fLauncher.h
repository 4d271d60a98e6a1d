#pragma once
// The launcher's never-shown main object. Creating it runs the whole launch sequence once.

#include "wren/Handles.h"

#include <string>
#include <string_view>

// The instance mutex through which launchers learn that another one is busy.
inline constexpr wchar_t kInstanceMutexName[] = L"Wrenstart.exe";

// The name the client's signer must carry (the build's WRENSTART_PUBLISHER).
extern const wchar_t kExpectedPublisher[];

class TLauncherForm {
  public:
    // Reads the process command line and runs the sequence (AfterConstruction).
    TLauncherForm();
    // For tests: an object for the given command line that runs the sequence only when asked.
    TLauncherForm(std::wstring commandLine, bool runSequence);
    virtual ~TLauncherForm() = default;
    TLauncherForm(const TLauncherForm&) = delete;
    TLauncherForm& operator=(const TLauncherForm&) = delete;

    virtual void AfterConstruction();

    // Run sequence.
    void RunWrenmail();
    void CheckDiagnosticMode();
    static bool Is64Bit();
    static std::wstring GetBitness();
    static std::wstring ExeFileName();
    bool MutexExists(const std::wstring& MutexName);
    bool ProcessExists(const std::wstring& exeFileName);
    void RunCommandAndWait(const std::wstring& aCommando, bool NoWait);
    // Virtual so that a tool can keep the lines of a dry run (tools/wrencheck).
    virtual void Log(const std::wstring& AText);

    // Version records and client location.
    // Virtual so that a tool can run the version record operations on copies (tools/wrencheck).
    virtual std::wstring GetHomePath();
    std::wstring GetWrenmailInstallDir();
    std::wstring GetLauncherConfigFilePath();
    std::wstring GetInstallConfigFilePath();
    // Virtual so that a test can change a record at the moment it is read, as another launcher
    // may (taking over a waiting install config between its existence test and its read).
    virtual void GetVersionFromConfig(const std::wstring& FilePath, std::wstring& Version,
                                      std::wstring& Bitness);
    void CreateNewConfig(const std::wstring& FilePath, const std::wstring& Version,
                         const std::wstring& Bitness);
    void WriteVersionToConfig(const std::wstring& FilePath, const std::wstring& Version,
                              const std::wstring& Bitness);
    void WriteVersionToConfigInternal(const std::wstring& FilePath, const std::wstring& Version,
                                      const std::wstring& Bitness);
    std::wstring GetExePath();

    bool DiagnosticMode = false;
    wren::UniqueHandle ReadyMutex; // the instance mutex while this launcher holds it

    const std::wstring& CommandLine() const { return commandLine_; }

  private:
    // Steps of the run sequence.
    void StartClient();
    bool ClaimInstanceMutex();
    void RunAsSecondCopy(const std::wstring& exe, const std::wstring& args,
                         const std::wstring& clientCommandLine);
    void FailureLine(const std::wstring& className, const std::wstring& message);
    bool HasArguments() const;
    bool HasWaitSwitch() const;

    std::wstring commandLine_; // read once at start
};

// The rest of the process command line after its program item, unchanged.
std::wstring CommandLineTail(std::wstring_view commandLine);

// True when a file (not a folder) exists at the path; links are followed. False also when the
// system cannot tell.
bool FileExists(const std::wstring& path);

// FileExists for a record that is about to be written: raises EOSError when the system cannot
// tell whether anything is at the path (an attribute query that fails otherwise than for a
// missing file or folder), since a record taken for absent is written afresh and its history
// lost.
bool RecordFileExists(const std::wstring& path);
