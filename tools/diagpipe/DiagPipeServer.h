#pragma once
// Server side of the launcher's diagnostic pipe: a message-type pipe that answers every message
// with a reply of at most 4 bytes. Used by the log viewer and by the tests that read the
// launcher's lines. Only one server serves a pipe name at a time.

#include "wren/Handles.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wren {

inline constexpr wchar_t kDiagnosticPipeName[] = L"\\\\.\\pipe\\pipe server Wrenmail";

// One line as it arrived: its text, the process that sent it and when.
struct DiagLine {
    std::wstring text;
    DWORD processId = 0;  // 0 when the system could not tell the client
    SYSTEMTIME arrival{}; // local time
};

class DiagPipeServer {
  public:
    using LineHandler = std::function<void(const DiagLine&)>;

    // Starts serving `pipeName`. `onLine` (optional) runs for every line, on a server thread,
    // before the client gets its reply; the lines are also kept for Lines()/WaitForLines().
    // Serves nothing when another server has the name (see Serving()).
    explicit DiagPipeServer(std::wstring pipeName = kDiagnosticPipeName, LineHandler onLine = {});
    ~DiagPipeServer();
    DiagPipeServer(const DiagPipeServer&) = delete;
    DiagPipeServer& operator=(const DiagPipeServer&) = delete;

    bool Serving() const { return error_ == ERROR_SUCCESS; }
    // ERROR_SUCCESS when serving; ERROR_ALREADY_EXISTS when another server has the pipe's name;
    // otherwise the system error that stopped the pipe's creation.
    DWORD Error() const { return error_; }

    std::vector<std::wstring> Lines() const;
    void Clear();
    // Waits until at least `count` lines have arrived or the time-out passed; returns Lines().
    std::vector<std::wstring> WaitForLines(std::size_t count, std::chrono::milliseconds timeout);

  private:
    UniqueHandle CreateInstance(bool first) const;
    void Listen(UniqueHandle instance);
    void ServeClient(HANDLE instance);

    std::wstring pipeName_;
    LineHandler onLine_;
    UniqueHandle serverClaim_; // the named object that marks the pipe's name as served
    DWORD error_ = ERROR_SUCCESS;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::wstring> lines_;
    std::vector<std::thread> threads_;
};

} // namespace wren
