#pragma once
// The launcher's run sequence (TLauncherForm::RunWrenmail) run in this process with one of its
// calls failed, and the judgement that every such run shares: nothing escapes the sequence, it
// ends with one line that says why (a failure line, or the launcher's own line for a client that
// cannot be located or verified) unless it started the client, its failure line carries the
// error that was put in, the instance mutex is released, and no handle, thread or allocation is
// left behind.

#include "FaultInjection.h"
#include "PipeServerProcess.h"
#include "ProcessResources.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wrenfault {

// What one run did.
struct TLauncherRun {
    TFault fault;
    std::vector<TCall> calls;           // every call it made, the failed one included
    bool faultReached = false;          // the chosen call was made (and failed)
    std::optional<std::string> escaped; // what left RunWrenmail, which nothing may
    std::vector<std::wstring> lines;    // its lines at the diagnostic pipe
    long allocationsLeft = 0;           // allocations of the run that it did not free
    wrentest::ProcessResources before;
    wrentest::ProcessResources after;
    bool diagnosticMode = false; // the run settled diagnostic mode (its lines reach the pipe)
    bool mutexBefore = false;    // the instance mutex existed before the run (another's)
    bool mutexLeft = false;      // the instance mutex still exists after the run
    std::vector<DWORD> started;  // the processes it started
    bool startedProcess = false; // a CreateProcessW of the run succeeded
    bool firstInProcess = false; // the first run in its process: it loads what then stays

    // "call 12 (CreateFileW) fails with 5", for messages.
    std::string Describe() const;
};

// Runs the sequence for `commandLine` (diagnostic mode needs "DIAG" in it) on this thread with
// `fault`. `pipe` serves the launcher's diagnostic pipe; its earlier requests are forgotten. The
// main object is made before the calls are counted: the program's entry catches what its
// making raises.
TLauncherRun RunLauncherUnderFault(const std::wstring& commandLine, TFault fault,
                                   wrentest::TPipeServerProcess& pipe);

// Fails each call of a clean run of `commandLine` in turn. `prepare` sets the scene before every
// run; `judge` adds the sweep's own checks of each faulted run to EndedSoundly. Before anything
// is counted, the process is warmed up (WarmUp). Returns the clean run.
TLauncherRun SweepCalls(const std::wstring& commandLine, wrentest::TPipeServerProcess& pipe,
                        const std::function<void()>& prepare,
                        const std::function<void(const TLauncherRun&)>& judge);

// The same for the calls that a process makes once, at the first run of the sequence (the
// system functions bound by name): each binding call fails in a process of its own. Call it from
// the test named `test`, with no server on the diagnostic pipe; in such a child it serves the
// pipe, runs the one run with its fault and judges it.
void SweepBindings(const std::string& test, const std::wstring& commandLine,
                   const std::function<void()>& prepare);

// Waits until the processes that `run` started have ended (a later run must not find them).
void WaitForStartedProcesses(const TLauncherRun& run);

// What stays for the life of the process once it has happened, made to happen before anything
// is counted: the first run of the sequence binds the system functions it binds by name and
// loads the libraries it uses, and the first exception raised sets up what raising takes.
void WarmUp(const std::wstring& commandLine, wrentest::TPipeServerProcess& pipe);

// The judgement every run shares (see the top of this file).
::testing::AssertionResult EndedSoundly(const TLauncherRun& run);

// Whether `line` is a failure line: a class name of the launcher's failures, ": ", a message.
bool IsFailureLine(const std::wstring& line);

} // namespace wrenfault
