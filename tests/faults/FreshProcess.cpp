/*
 * Runs a single test of this program again in a child process and brings back its result. The
 * parent puts the fault into environment variables, which the child inherits and FaultOfThisChild
 * reads. A first run through CallsOfChild counts the calls, which come back through a temporary
 * file; BindingCalls picks numbers from them, and FailureOfChild can then fail one such call in a
 * new child.
 */
#include "FreshProcess.h"

#include "Patience.h"
#include "StartProcess.h"

#include "wren/Handles.h"
#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace wrenfault {

namespace {

constexpr wchar_t kFaultAt[] = L"WREN_FAULT_AT";
constexpr wchar_t kFaultError[] = L"WREN_FAULT_ERROR";
constexpr wchar_t kCallsFile[] = L"WREN_FAULT_CALLS";

// Unset, empty and too long all give nothing. The buffer has room for 1023 characters and the
// terminator; for a longer value the system returns the size it needs, which is 1024 or more.
std::optional<std::wstring> Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024) {
        return std::nullopt;
    }
    return std::wstring(value, length);
}

// The process id keeps test programs that run side by side apart. Within one process a name gives
// the same path each time, so a later child overwrites an earlier one's file.
std::wstring TemporaryPath(const std::wstring& name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name + L"-" + std::to_wstring(GetCurrentProcessId());
}

// A file that cannot be opened reads as empty.
std::string ReadFile(const std::wstring& path) {
    std::ifstream file{std::filesystem::path(path), std::ios::binary};
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Runs this program's `test` with the fault in its environment and its output to `output`;
// returns its exit code, or a note of what went wrong.
std::optional<DWORD> RunChild(const std::string& test, TFault fault, const std::wstring& output,
                              const std::wstring& callsFile, std::string& trouble) {
    wchar_t self[MAX_PATH * 4] = {};
    const std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH * 4));
    // Set even when `at` is 0, because the presence of this variable is what tells a child from
    // the program that started it.
    SetEnvironmentVariableW(kFaultAt, std::to_wstring(fault.at).c_str());
    SetEnvironmentVariableW(kFaultError, std::to_wstring(fault.error).c_str());
    // Null removes the variable, and ReportCallsToParent then writes nothing.
    SetEnvironmentVariableW(kCallsFile, callsFile.empty() ? nullptr : callsFile.c_str());
    // TRUE makes the file handle inheritable; together with the TRUE passed to CreateProcessW it
    // lets the child write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const wren::UniqueHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    // Kept in a string of its own because CreateProcessW may write to the command line it is
    // given. The quotes hold a path with spaces together.
    std::wstring commandLine =
        L"\"" + program + L"\" --gtest_color=no --gtest_filter=" + wren::Utf16(test);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
    // The child has its own copy by now. Left set, these would make this process take itself for a
    // child.
    SetEnvironmentVariableW(kFaultAt, nullptr);
    SetEnvironmentVariableW(kFaultError, nullptr);
    SetEnvironmentVariableW(kCallsFile, nullptr);
    if (!started) {
        trouble = "the child did not start: error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    const auto bound = static_cast<DWORD>(wrentest::Patient(wrentest::kHangBound).count());
    if (WaitForSingleObject(process.get(), bound) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 124);
        // Termination only begins with the call above. The wait makes sure that the child has let
        // go of the output file before the caller reads and deletes it.
        WaitForSingleObject(process.get(), INFINITE);
        trouble = "the child did not end";
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

} // namespace

// Only `at` and `error` travel through the environment; afterRunning stays false in a child.
std::optional<TFault> FaultOfThisChild() {
    const std::optional<std::wstring> at = Environment(kFaultAt);
    if (!at) {
        return std::nullopt;
    }
    TFault fault;
    fault.at = std::stoi(*at);
    fault.error = static_cast<DWORD>(std::stoul(Environment(kFaultError).value_or(L"0")));
    return fault;
}

void ReportCallsToParent(const std::vector<TCall>& calls) {
    if (const std::optional<std::wstring> path = Environment(kCallsFile)) {
        std::ofstream file{std::filesystem::path(*path)};
        for (const TCall& call : calls) {
            // The error comes first because a name can hold a space, as "operator new" does.
            file << call.error << ' ' << call.function << '\n';
        }
    }
}

std::vector<TCall> CallsOfChild(const std::string& test) {
    const std::wstring output = TemporaryPath(L"fault-child-output");
    const std::wstring callsFile = TemporaryPath(L"fault-child-calls");
    std::string trouble;
    const std::optional<DWORD> code = RunChild(test, {}, output, callsFile, trouble);
    std::vector<TCall> calls;
    std::ifstream file{std::filesystem::path(callsFile)};
    // From "8 operator new" the first read takes 8, ws skips the blank and getline takes the rest.
    // The loop ends at the first line that does not parse, or at once when the child wrote no
    // file.
    for (TCall call; file >> call.error && std::getline(file >> std::ws, call.function);) {
        calls.push_back(call);
    }
    // An empty optional also differs from 0, so this covers a child that did not start or did not
    // end as well as one that failed.
    if (code != 0u) {
        ADD_FAILURE() << "the child that counts the calls of " << test << " failed: " << trouble
                      << ReadFile(output);
    }
    DeleteFileW(output.c_str());
    DeleteFileW(callsFile.c_str());
    return calls;
}

std::optional<std::string> FailureOfChild(const std::string& test, TFault fault) {
    const std::wstring output = TemporaryPath(L"fault-child-output");
    std::string trouble;
    const std::optional<DWORD> code = RunChild(test, fault, output, {}, trouble);
    std::optional<std::string> failure;
    if (code != 0u) {
        // Without an exit code, `trouble` says what happened; with one, `trouble` is empty and the
        // code leads the text.
        failure =
            trouble + (code ? "exit code " + std::to_string(*code) + "\n" : "") + ReadFile(output);
    }
    DeleteFileW(output.c_str());
    return failure;
}

std::vector<int> BindingCalls(const std::vector<TCall>& calls) {
    std::vector<int> bindings;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& function = calls[i].function;
        if (function == "GetProcAddress" || function == "LoadLibraryExW" ||
            function == "GetSystemDirectoryW") {
            // Numbered from 1 to serve directly as TFault::at: "operator new", "LoadLibraryExW",
            // "GetProcAddress" give 2 and 3.
            bindings.push_back(static_cast<int>(i + 1));
        }
    }
    return bindings;
}

} // namespace wrenfault
