#pragma once

#include "wren/Utf8.h"
// What the host's tests share: the build's folders, scratch folders, scenarios and traces of the
// test engine.

#include "Json.h"
#include "Patience.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

// The folder of the running test program (the build's bin folder), without a trailing "\".
std::wstring BinFolder();
// The build folder (parent of bin), without a trailing "\".
std::wstring BuildFolder();
// A test engine folder of the build ("testengine", "testengine-badhash", ...), no trailing "\".
std::wstring EngineFolder(const wchar_t* variant = L"testengine");

// A fresh scratch folder, deleted with everything in it at the end.
class TScratchFolder {
  public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    std::wstring path_;
};

// Scenario steps, one JSON object text each.
void WriteScenario(const std::wstring& path, const std::vector<std::string>& steps);

// The trace events; empty when the engine wrote no trace.
std::vector<testengine::JsonValue> ReadTrace(const std::wstring& path);

// Events of one kind, in order.
std::vector<testengine::JsonValue> EventsOf(const std::vector<testengine::JsonValue>& trace,
                                            const std::string& event);

// Points the test engine (in this process and in children started from now on) at a scenario
// and a trace file, and restores the environment at the end.
class TEngineEnvironment {
  public:
    TEngineEnvironment(const std::wstring& scenario, const std::wstring& trace,
                       const std::wstring& processType = L"");
    ~TEngineEnvironment();
    TEngineEnvironment(const TEngineEnvironment&) = delete;
    TEngineEnvironment& operator=(const TEngineEnvironment&) = delete;
};

// Sets an environment variable for this process and the children it starts from now on, and
// takes it away at the end.
class TScopedEnvironment {
  public:
    TScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~TScopedEnvironment();
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

  private:
    const wchar_t* name_;
};

// Starts a process of the host's tests (CreateProcessW, no inheritance, given current folder).
bool StartHostProcess(std::wstring commandLine, const std::wstring& currentFolder,
                      PROCESS_INFORMATION& info);

// Starts `program` at a path longer than MAX_PATH, which CreateProcessW refuses (Wine's, and
// Windows' without long-path support), through the native process creation below it. Fills
// `info` as CreateProcessW would; the caller closes both handles.
bool StartProcessAtLongPath(const std::wstring& program, const std::wstring& commandLine,
                            const std::wstring& currentFolder, PROCESS_INFORMATION& info);

// What a run of the real Wrenhost.exe as a renderer child left: its exit code and the trace.
struct TRendererRun {
    DWORD exitCode = 0;
    bool ended = false; // false: it was still running after the time limit and was ended
    std::vector<testengine::JsonValue> trace;
};

// Runs Wrenhost.exe as a renderer child with the test engine playing `steps`, with `switches`
// after the engine folder (each one argument, quoted). A host still running after `bound` (times
// the machine's patience) fails the test, saying so, and is ended; its trace is then not read
// (it is cut short). A host that crashed fails the test with its exit code.
TRendererRun RunRenderer(const std::vector<std::string>& steps,
                         const std::vector<std::wstring>& switches = {},
                         std::chrono::milliseconds bound = wrentest::kHangBound);

// An error box of a host run, read as a user would see it.
struct TBox {
    std::wstring text;
    bool owned = false; // it has an owner window
    bool icon = false;  // it shows an icon
};

// What a run of the real Wrenhost.exe left: its exit code, its box (if it showed one), the trace.
struct THostResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::optional<std::wstring> boxText;
    TBox box;
    std::vector<testengine::JsonValue> trace;
};

// Reads and closes (with its OK button) the error box that the process shows now; nothing when it
// shows none.
std::optional<TBox> CloseErrorBoxOf(DWORD processId);

// Runs Wrenhost.exe (`host`) with `arguments` in `currentFolder`, with the test engine playing
// `steps`. A box of the process is read and closed; the run fails after a minute.
THostResult RunHost(const std::wstring& arguments, const std::vector<std::string>& steps = {},
                    const std::wstring& currentFolder = BinFolder(),
                    const std::wstring& host = BinFolder() + L"\\Wrenhost.exe");

using wren::Utf8;

} // namespace hosttest
