#pragma once
// Server side of the launcher's diagnostic pipe: a message-type pipe with several instances
// that answers every message with a reply of at most 4 bytes. Used by the log viewer and by the
// tests that read the launcher's lines.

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

class DiagPipeServer {
  public:
    using LineHandler = std::function<void(const std::wstring&)>;

    // Starts serving `pipeName` on `instances` threads. `onLine` (optional) runs for every line,
    // on a server thread; the lines are also kept for Lines()/WaitForLines().
    explicit DiagPipeServer(std::wstring pipeName = kDiagnosticPipeName, int instances = 4,
                            LineHandler onLine = {});
    ~DiagPipeServer();
    DiagPipeServer(const DiagPipeServer&) = delete;
    DiagPipeServer& operator=(const DiagPipeServer&) = delete;

    std::vector<std::wstring> Lines() const;
    void Clear();
    // Waits until at least `count` lines have arrived or the time-out passed; returns Lines().
    std::vector<std::wstring> WaitForLines(std::size_t count, std::chrono::milliseconds timeout);

  private:
    void Serve();

    std::wstring pipeName_;
    LineHandler onLine_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::wstring> lines_;
    int listening_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace wren
