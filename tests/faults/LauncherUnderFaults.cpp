#include "LauncherUnderFaults.h"

#include "FreshProcess.h"
#include "Patience.h"
#include "Wrenmail.Pipes.h"
#include "fLauncher.h"

#include "wren/Handles.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>

namespace wrenfault {

namespace {

const wchar_t* const kFailureClasses[] = {
    L"EOSError",     L"EDOMParseError", L"EXMLDocError", L"EOleSysError", L"EVariantTypeCastError",
    L"EOutOfMemory", L"Exception"};

// The launcher's own lines that end a sequence which starts no client.
bool IsOwnEndingLine(const std::wstring& line) {
    return line == L"No exe" || line == L"No valid file" || line == L"Second copy" ||
           line.starts_with(L"No executeable found at: ");
}

// The texts by which a message can name `error`: the system's text for it (or for the same
// error as an HRESULT), its code as the launcher's system error line shows it, and, for an error
// of memory, the launcher's own line for exhausted memory.
std::vector<std::wstring> NamesOfError(DWORD error) {
    std::vector<std::wstring> names{L"Code: " + std::to_wstring(error) + L".",
                                    L"error " + std::to_wstring(error)};
    for (const DWORD code : {error, static_cast<DWORD>(HRESULT_FROM_WIN32(error))}) {
        if (std::wstring text = wren::SystemErrorText(code); !text.empty()) {
            names.push_back(std::move(text));
        }
    }
    return names;
}

// Calls whose failure the sequence passes over by its rules and goes on: a failure line that
// follows names a later error. The home path is then empty (the records are looked for at the
// drive's root); the application id and COM's initialisation are not looked at.
bool PassedOver(const std::string& function) {
    return function == "SHGetFolderPathW" ||
           function == "SetCurrentProcessExplicitAppUserModelID" || function == "CoInitialize";
}

bool NamesError(const std::wstring& message, DWORD error) {
    for (const std::wstring& name : NamesOfError(error)) {
        if (message.find(name) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

// The functions of the first `upTo` calls, each walk of the process list as one step: from its
// first entry, every next entry and what the launcher allocates to compare each entry's name.
std::vector<std::string> Path(const std::vector<TCall>& calls, std::size_t upTo) {
    std::vector<std::string> path;
    for (std::size_t i = 0; i < upTo && i < calls.size(); ++i) {
        path.push_back(calls[i].function);
        if (calls[i].function == "Process32FirstW") {
            path.back() = "the walk of the process list";
            while (i + 1 < upTo && i + 1 < calls.size() &&
                   (calls[i + 1].function == "Process32NextW" ||
                    calls[i + 1].function == "operator new")) {
                ++i;
            }
        }
    }
    return path;
}

// How many of the first `upTo` calls are of `function`.
int Count(const std::vector<TCall>& calls, const char* function, int upTo) {
    int count = 0;
    for (int i = 0; i < upTo && i < static_cast<int>(calls.size()); ++i) {
        count += calls[static_cast<std::size_t>(i)].function == function ? 1 : 0;
    }
    return count;
}

} // namespace

bool IsFailureLine(const std::wstring& line) {
    for (const wchar_t* name : kFailureClasses) {
        if (line.starts_with(std::wstring(name) + L": ")) {
            return true;
        }
    }
    return false;
}

std::string TLauncherRun::Describe() const {
    std::ostringstream text;
    if (fault.at == 0) {
        text << "the run without a fault";
    } else if (fault.at > static_cast<int>(calls.size())) {
        text << "call " << fault.at << " (never made)";
    } else {
        const TCall& call = calls[static_cast<std::size_t>(fault.at - 1)];
        text << "call " << fault.at << " (" << call.function << ") fails with "
             << (fault.error != 0 ? fault.error : call.error)
             << (fault.afterRunning ? " after running" : "");
    }
    return text.str();
}

TLauncherRun RunLauncherUnderFault(const std::wstring& commandLine, TFault fault,
                                   wrentest::TPipeServerProcess& pipe) {
    TLauncherRun run;
    run.fault = fault;
    pipe.Clear();
    run.mutexBefore =
        wren::UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName)).valid();
    run.before = wrentest::CurrentProcessResources();
    char escaped[256] = {}; // no allocation while the calls are counted
    TLauncherForm form(commandLine, false);
    {
        const TFaultScope scope(fault);
        try {
            form.RunWrenmail();
        } catch (const std::exception& error) {
            std::strncpy(escaped, error.what()[0] != '\0' ? error.what() : "?",
                         sizeof(escaped) - 1);
        } catch (...) {
            std::strncpy(escaped, "an exception of no standard type", sizeof(escaped) - 1);
        }
        run.allocationsLeft = scope.Outstanding();
        run.faultReached = scope.Failed();
        run.calls = scope.Calls();
        run.started = scope.StartedProcesses();
    }
    if (escaped[0] != '\0') {
        run.escaped = escaped;
    }
    run.diagnosticMode = form.DiagnosticMode;
    run.after = wrentest::CurrentProcessResources();
    run.mutexLeft = wren::UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName)).valid();
    run.lines = pipe.Texts();
    run.startedProcess = !run.started.empty();
    return run;
}

TLauncherRun SweepCalls(const std::wstring& commandLine, wrentest::TPipeServerProcess& pipe,
                        const std::function<void()>& prepare,
                        const std::function<void(const TLauncherRun&)>& judge) {
    prepare();
    WarmUp(commandLine, pipe);
    prepare();
    const TLauncherRun clean = RunLauncherUnderFault(commandLine, {}, pipe);
    WaitForStartedProcesses(clean);
    EXPECT_TRUE(EndedSoundly(clean));
    judge(clean);
    if (::testing::Test::HasFatalFailure()) {
        return clean;
    }
    for (int call = 1; call <= static_cast<int>(clean.calls.size()); ++call) {
        prepare();
        const TLauncherRun run = RunLauncherUnderFault(commandLine, {call}, pipe);
        WaitForStartedProcesses(run);
        EXPECT_TRUE(EndedSoundly(run));
        // The runs must make the same calls, or a number would not name the same call each time.
        // Only the walk of the process list may differ in length (other processes come and go):
        // the runs are compared with each walk taken as one step.
        const std::size_t made =
            run.faultReached ? static_cast<std::size_t>(call) : run.calls.size();
        const std::vector<std::string> path = Path(run.calls, made);
        const std::vector<std::string> cleanPath = Path(clean.calls, clean.calls.size());
        const bool samePath = path.size() <= cleanPath.size() &&
                              std::equal(path.begin(), path.end(), cleanPath.begin());
        const bool shorterWalk = Count(run.calls, "Process32NextW", 1 << 30) <
                                 Count(clean.calls, "Process32NextW", 1 << 30);
        if (!samePath || (!run.faultReached && !shorterWalk)) {
            ADD_FAILURE() << run.Describe() << ": the clean run's call " << call << " was "
                          << clean.calls[static_cast<std::size_t>(call - 1)].function;
        }
        judge(run);
    }
    return clean;
}

void SweepBindings(const std::string& test, const std::wstring& commandLine,
                   const std::function<void()>& prepare) {
    if (const std::optional<TFault> fault = FaultOfThisChild()) {
        wrentest::TPipeServerProcess pipe(L"answers", DiagnosticPipePath);
        prepare();
        TLauncherRun run = RunLauncherUnderFault(commandLine, *fault, pipe);
        WaitForStartedProcesses(run);
        run.firstInProcess = true;
        EXPECT_TRUE(EndedSoundly(run));
        ReportCallsToParent(run.calls);
        return;
    }
    const std::vector<int> bindings = BindingCalls(CallsOfChild(test));
    EXPECT_FALSE(bindings.empty()) << "the first run bound nothing";
    for (const int call : bindings) {
        const std::optional<std::string> failure = FailureOfChild(test, {call});
        EXPECT_FALSE(failure) << "binding call " << call << " failed in a child: " << *failure;
    }
    std::cout << "[bindings] " << test << ": " << bindings.size()
              << " calls failed in turn, each in a process of its own\n";
}

void WaitForStartedProcesses(const TLauncherRun& run) {
    for (const DWORD id : run.started) {
        const wren::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
        if (process) {
            const auto bound = wrentest::Patient(wrentest::kHangBound);
            EXPECT_EQ(WaitForSingleObject(process.get(), static_cast<DWORD>(bound.count())),
                      WAIT_OBJECT_0)
                << "process " << id << " that " << run.Describe() << " started did not end";
        }
    }
}

void WarmUp(const std::wstring& commandLine, wrentest::TPipeServerProcess& pipe) {
    WaitForStartedProcesses(RunLauncherUnderFault(commandLine, {}, pipe));
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

::testing::AssertionResult EndedSoundly(const TLauncherRun& run) {
    std::vector<std::string> faults;
    if (run.escaped) {
        faults.push_back("an exception left the sequence: " + *run.escaped);
    }
    std::size_t failureLines = 0;
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        if (IsFailureLine(run.lines[i])) {
            ++failureLines;
            if (i + 1 != run.lines.size()) {
                faults.push_back("the sequence went on after its failure line");
            }
        }
    }
    if (failureLines > 1) {
        faults.push_back("more than one failure line");
    }
    const bool endsWithFailure = !run.lines.empty() && IsFailureLine(run.lines.back());
    if (endsWithFailure && run.startedProcess) {
        faults.push_back("a process was started and a failure logged");
    }
    // A failure before diagnostic mode is settled has no line at the pipe.
    if (run.diagnosticMode && !run.startedProcess && !endsWithFailure &&
        (run.lines.empty() || !IsOwnEndingLine(run.lines.back()))) {
        faults.push_back("the sequence ended without starting the client and without a line "
                         "that says why");
    }
    const TCall* failed =
        run.faultReached ? &run.calls[static_cast<std::size_t>(run.fault.at - 1)] : nullptr;
    if (endsWithFailure && failed != nullptr && !PassedOver(failed->function)) {
        const TCall& call = *failed;
        const std::wstring& line = run.lines.back();
        const bool named =
            call.function == "operator new"
                ? line == L"EOutOfMemory: Out of memory"
                : NamesError(line, run.fault.error != 0 ? run.fault.error : call.error);
        if (!named) {
            faults.push_back("the failure line does not name the error put in");
        }
    }
    if (run.mutexLeft && !run.mutexBefore) {
        faults.push_back("the instance mutex was left behind");
    }
    if (!run.firstInProcess && !(run.after == run.before)) {
        std::ostringstream text;
        text << "before the run the process had " << run.before << ", after it " << run.after;
        faults.push_back(text.str());
    }
    if (run.allocationsLeft != 0) {
        faults.push_back(std::to_string(run.allocationsLeft) + " allocations left unfreed");
    }
    if (faults.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << run.Describe() << ":";
    for (const std::string& fault : faults) {
        result << "\n  " << fault;
    }
    result << "\n  its lines:";
    for (const std::wstring& line : run.lines) {
        result << "\n    " << wren::Utf8(line);
    }
    return result;
}

} // namespace wrenfault
