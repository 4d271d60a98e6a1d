#pragma once
// A diagnostic pipe server that misbehaves: it never answers, answers slowly, or answers with
// more than the 4 bytes that the launcher reads (or behaves, answering at once). It serves the
// launcher's pipe name, or another; `onRequest` (optional) runs for every request, with its
// sender's process id and the request's text, while the sender waits.

#include "DiagPipeServer.h"
#include "wren/Handles.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

class TMisbehavingPipe {
  public:
    enum class Mode { AnswersAtOnce, NeverAnswers, AnswersSlowly, AnswersTooMuch };

    using RequestHandler = std::function<void(DWORD senderProcessId, const std::wstring& text)>;

    explicit TMisbehavingPipe(Mode mode, std::wstring name = wren::kDiagnosticPipeName,
                              RequestHandler onRequest = {})
        : mode_(mode), name_(std::move(name)), onRequest_(std::move(onRequest)) {
        for (int i = 0; i < kInstances; ++i) {
            threads_.emplace_back([this] { Serve(); });
        }
        // Serving once every thread has its first instance, however long the machine takes.
        std::unique_lock lock(mutex_);
        created_.wait(lock, [this] { return instances_ >= kInstances; });
    }
    ~TMisbehavingPipe() {
        stopping_ = true;
        // Wake every listening instance with a connection of our own.
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (client != INVALID_HANDLE_VALUE) {
                CloseHandle(client);
            }
        }
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    TMisbehavingPipe(const TMisbehavingPipe&) = delete;
    TMisbehavingPipe& operator=(const TMisbehavingPipe&) = delete;

    int Requests() const { return requests_; }

  private:
    void Serve() {
        while (!stopping_) {
            const wren::UniqueHandle pipe(
                CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
            {
                const std::lock_guard lock(mutex_);
                ++instances_;
            }
            created_.notify_all();
            if (!pipe) {
                return;
            }
            if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                continue;
            }
            std::vector<char> request(1 << 20);
            DWORD read = 0;
            if (!ReadFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &read,
                          nullptr) ||
                stopping_) {
                continue;
            }
            ++requests_;
            if (onRequest_) {
                ULONG sender = 0;
                GetNamedPipeClientProcessId(pipe.get(), &sender);
                onRequest_(sender, std::wstring(reinterpret_cast<const wchar_t*>(request.data()),
                                                read / sizeof(wchar_t)));
            }
            if (mode_ == Mode::NeverAnswers) {
                // Hold the connection until the test ends; the client waits for a reply.
                while (!stopping_) {
                    Sleep(50);
                }
                continue;
            }
            if (mode_ == Mode::AnswersSlowly) {
                Sleep(1500);
            }
            const std::string reply = mode_ == Mode::AnswersTooMuch ? std::string(64, 'R') : "OK";
            DWORD written = 0;
            WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), &written,
                      nullptr);
            FlushFileBuffers(pipe.get());
            DisconnectNamedPipe(pipe.get());
        }
    }

    static constexpr int kInstances = 4;
    Mode mode_;
    std::wstring name_;
    RequestHandler onRequest_;
    std::mutex mutex_;
    std::condition_variable created_;
    int instances_ = 0; // instances made (or failed) so far
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::vector<std::thread> threads_;
};

} // namespace reliability
