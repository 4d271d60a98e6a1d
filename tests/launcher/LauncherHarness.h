#pragma once
// What the launcher's end-to-end tests share: the per-user install layout of this Wine prefix,
// the real Wrenstart.exe and sample client as processes, the client's command-line records and
// the diagnostic pipe.

#include "DiagPipeServer.h"
#include "LineFates.h"
#include "Patience.h"
#include "TestBitness.h"

#include "wren/Handles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launchertest {

using namespace std::chrono_literals;
using wrentest::Repeats;

// A process that the test started; ended (if still running) when the owner goes. Reading the
// exit code of one that crashed fails the test, naming the program and the code.
class Process {
  public:
    Process() = default;
    explicit Process(HANDLE process, std::wstring program = L"the program")
        : process_(process), program_(std::move(program)) {}
    bool Started() const { return process_.valid(); }
    HANDLE Handle() const { return process_.get(); }
    bool WaitEnded(std::chrono::milliseconds timeout) const;
    bool Running() const { return !WaitEnded(0ms); }
    DWORD ExitCode() const;
    void Resume() const;
    ~Process() { End(); }
    Process(Process&&) = default;
    Process& operator=(Process&& other) noexcept {
        End();
        process_ = std::move(other.process_);
        program_ = std::move(other.program_);
        thread = std::move(other.thread);
        return *this;
    }
    // Ends the process if it still runs.
    void End();

    wren::UniqueHandle thread; // kept only for processes created suspended

  private:
    wren::UniqueHandle process_;
    std::wstring program_;
};

// Sets an environment variable of the test process (inherited by what it starts) for a scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::wstring BinDir();                               // folder of the test program (and the tools)
std::wstring FromBuildPath(const std::string& path); // a Linux path of the build as a Wine path
std::wstring WrenstartPath();
std::wstring InstallDir(); // the per-user install folder
std::wstring ClientPath(const std::wstring& version,
                        const std::wstring& bitnessFolder = wrentest::kBitness);
std::wstring LauncherConfigPath();
std::wstring InstallConfigPath();

// `a`, then `b`.
std::vector<std::wstring> Concat(std::vector<std::wstring> a, const std::vector<std::wstring>& b);

// Lines of GetExePath for a launcher config and no install config.
std::vector<std::wstring> FoundConfigLines();

// Starts a program with exactly `commandLine` (the program named separately, so the line may
// be anything); `flags` as for CreateProcessW.
Process Start(const std::wstring& program, const std::wstring& commandLine, DWORD flags = 0);

// Starts a console program with its standard output and error going to the file at
// `outputPath` (made anew); no console window.
Process StartWithOutput(const std::wstring& program, const std::wstring& commandLine,
                        const std::wstring& outputPath);

std::wstring ReadUtf8File(const std::wstring& path);
std::vector<std::wstring> SplitLines(const std::wstring& text);

// Names of running processes whose executable name equals `name` in any ASCII case.
bool ProcessRunning(const std::wstring& name);
void EndProcessesNamed(const std::wstring& name);

// Polls `done` until it holds or the (patient) bound passes; returns its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = wrentest::kHangBound);

// The instance mutex exists (some launcher holds it).
bool MutexExists();

// The fixture: a clean install folder, a record file for the clients, the diagnostic pipe
// served, and every client that a test started ended when it is over.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void InstallClient(const std::wstring& source, const std::wstring& version = L"1.0.0");
    void WriteLauncherConfig(const std::wstring& version, const std::wstring& bitness);
    void WriteInstallConfig(const std::wstring& version, const std::wstring& bitness);

    Process StartLauncher(const std::wstring& commandLine, DWORD flags = 0);
    // A launcher that ran: its process id and the marks of its start and end.
    struct LauncherRun {
        DWORD processId = 0;
        wrentest::SenderSpan span;
    };
    // Runs the launcher to its end; expects exit code 0.
    LauncherRun RunLauncher(const std::wstring& commandLine);
    static LauncherRun RunOf(const Process& launcher);
    // Whether the lines of `run` at the pipe are `expected` (or match them), judged as
    // wrentest::SentLinesAre does: a line that yielded to the launcher's 5 s bound on a starved
    // machine is reported, any other difference fails. The lines of `run` at the pipe, and whether
    // one of its sends may have yielded to the launcher's 5 s bound (then some line it sent may be
    // missing).
    std::vector<std::wstring> LinesOfRun(const LauncherRun& run) const;
    bool MayHaveYielded(const LauncherRun& run) const;
    ::testing::AssertionResult SentLines(const LauncherRun& run,
                                         const std::vector<std::wstring>& expected,
                                         const wrentest::LineMatch& matches = {},
                                         wrentest::Repeats repeats = wrentest::Repeats::Each) const;
    // A client, not started by the launcher, that runs until ReleaseBlockers().
    void StartBlockingClient(const std::wstring& fileName);
    void ReleaseBlockers();

    // Client command lines recorded so far, waiting until at least `count` are there.
    std::vector<std::wstring>
    ClientRecords(std::size_t count, std::chrono::milliseconds timeout = wrentest::kHangBound);
    std::vector<std::wstring> PipeLines() const { return pipe_->Lines(); }

    // The lines at the pipe with their senders and times of arrival (for SentLines), and the pipe.
    wrentest::ArrivalLog arrivals_;
    std::optional<wren::DiagPipeServer> pipe_;
    std::wstring recordPath_;
    std::wstring blockerEvent_;
    wren::UniqueHandle blockerEventHandle_;
    std::wstring scratchDir_;
    std::vector<Process> blockers_;
};

std::wstring Quoted(const std::wstring& path);

} // namespace launchertest
