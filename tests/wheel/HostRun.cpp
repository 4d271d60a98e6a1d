/*
 * Runs the host program once per call and hands back its exit code with the parsed trace. The
 * scenario goes into a file in a fresh temporary folder, and the child learns that file's path and
 * the trace's path from two environment variables it inherits, so both are set before the process
 * starts. The trace is read only after the process has ended and before the folder is removed. A
 * host that cannot be started or runs too long becomes an exception, while a nonzero exit code is
 * simply returned.
 */
#include "HostRun.h"

#include <wren/Handles.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wheeltest {
namespace {

std::wstring ModuleFolder() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\'));
}

// A fresh folder below the temporary folder, removed with its files afterwards.
class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        static int counter = 0;
        // The process id keeps test processes that run at the same time apart, the counter the
        // runs within one process: the second run of process 120 uses wheelhost-120-2.
        path_ = std::wstring(base) + L"wheelhost-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        // A folder that already exists fails here too, so a run never starts beside an older
        // trace.
        if (!CreateDirectoryW(path_.c_str(), nullptr)) {
            throw std::runtime_error("cannot create a temporary folder");
        }
    }
    ~TempFolder() {
        // RemoveDirectoryW removes only an empty folder, so both files must go first.
        for (const wchar_t* name : {L"\\scenario.jsonl", L"\\trace.jsonl"}) {
            DeleteFileW((path_ + name).c_str());
        }
        RemoveDirectoryW(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

// Sets an environment variable of this process (inherited by the host) for the object's life.
class ScopedEnvironment {
  public:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const wchar_t* name_;
};

// A trace that was never written gives an empty list, not an error.
std::vector<testengine::JsonValue> ReadTrace(const std::wstring& path) {
    std::vector<testengine::JsonValue> events;
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) {
            events.push_back(testengine::ParseJson(line));
        }
    }
    return events;
}

} // namespace

std::vector<testengine::JsonValue> HostRunResult::Events(const std::string& name) const {
    std::vector<testengine::JsonValue> result;
    for (const testengine::JsonValue& e : events) {
        if (e["event"].Text() == name) {
            result.push_back(e);
        }
    }
    return result;
}

HostRunResult RunHost(const std::vector<std::string>& scenario,
                      const std::vector<std::wstring>& switches) {
    // Declared first and so destroyed last: the folder outlasts the variables that point into it
    // and the reading of the trace.
    const TempFolder work;
    const std::wstring scenarioPath = work.path() + L"\\scenario.jsonl";
    const std::wstring tracePath = work.path() + L"\\trace.jsonl";
    {
        // The inner block closes the stream, so every step is on disk before the host starts.
        std::ofstream file(scenarioPath.c_str(), std::ios::binary);
        for (const std::string& step : scenario) {
            file << step << '\n';
        }
    }
    const ScopedEnvironment scenarioVariable(L"WREN_TEST_ENGINE_SCENARIO", scenarioPath);
    const ScopedEnvironment traceVariable(L"WREN_TEST_ENGINE_TRACE", tracePath);

    const std::wstring bin = ModuleFolder();
    std::wstring commandLine = L"\"" + bin + L"\\Wrenhost.exe\" --type=renderer \"--wm-cef-dir=" +
                               bin + L"\\..\\testengine\"";
    for (const std::wstring& item : switches) {
        // Switches are joined unquoted, so one that contains a space must bring its own quotes.
        commandLine += L" " + item;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line it is given, which is why the string is not
    // const.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        throw std::runtime_error("cannot start Wrenhost.exe: " + std::to_string(GetLastError()));
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        throw std::runtime_error("Wrenhost.exe did not end within 60 s");
    }
    HostRunResult result;
    GetExitCodeProcess(process.get(), &result.exitCode);
    result.events = ReadTrace(tracePath);
    return result;
}

} // namespace wheeltest
