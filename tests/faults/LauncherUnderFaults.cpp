#include "LauncherUnderFaults.h"

#include "fLauncher.h"

#include "wren/Handles.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <cstring>
#include <exception>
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
    }
    if (escaped[0] != '\0') {
        run.escaped = escaped;
    }
    run.diagnosticMode = form.DiagnosticMode;
    run.after = wrentest::CurrentProcessResources();
    run.mutexLeft = wren::UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName)).valid();
    run.lines = pipe.Texts();
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        const bool failed = run.faultReached && static_cast<int>(i + 1) == fault.at;
        run.startedProcess |= run.calls[i].function == "CreateProcessW" && !failed;
    }
    return run;
}

void WarmUp(const std::wstring& commandLine, wrentest::TPipeServerProcess& pipe) {
    RunLauncherUnderFault(commandLine, {}, pipe);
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
    if (run.mutexLeft) {
        faults.push_back("the instance mutex was left behind");
    }
    if (!(run.after == run.before)) {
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
