#include "DiagPipeServer.h"

#include "wren/Handles.h"

#include <cstring>

namespace wren {

DiagPipeServer::DiagPipeServer(std::wstring pipeName, int instances, LineHandler onLine)
    : pipeName_(std::move(pipeName)), onLine_(std::move(onLine)) {
    for (int i = 0; i < instances; ++i) {
        ++running_;
        threads_.emplace_back([this] {
            Serve();
            --running_;
        });
    }
    // Serve only once every instance exists, so a client never finds the pipe missing.
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return listening_ >= instances; });
}

DiagPipeServer::~DiagPipeServer() {
    stopping_ = true;
    // Wake every instance that waits for a client by connecting to it, until all have ended.
    while (running_ > 0) {
        UniqueHandle wake(CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        Sleep(wake ? 0 : 10);
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void DiagPipeServer::Serve() {
    bool counted = false;
    while (!stopping_) {
        UniqueHandle pipe(CreateNamedPipeW(
            pipeName_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
            PIPE_UNLIMITED_INSTANCES, 4, 64 * 1024, 0, nullptr));
        if (!pipe) {
            Sleep(50);
            continue;
        }
        if (!counted) {
            counted = true;
            {
                std::lock_guard lock(mutex_);
                ++listening_;
            }
            arrived_.notify_all();
        }
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            continue;
        }
        if (stopping_) {
            break;
        }
        std::vector<char> message;
        std::vector<char> chunk(64 * 1024);
        for (;;) {
            DWORD read = 0;
            const BOOL ok = ReadFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()),
                                     &read, nullptr);
            message.insert(message.end(), chunk.begin(), chunk.begin() + read);
            if (ok || GetLastError() != ERROR_MORE_DATA) {
                break;
            }
        }
        // The line is stored before the reply: the client's call returns only with the reply,
        // so lines are kept in the order the client sent them.
        if (!message.empty()) { // empty: a wake-up connection or a client that sent nothing
            std::wstring line(message.size() / 2, L'\0');
            std::memcpy(line.data(), message.data(), line.size() * 2);
            if (onLine_) {
                onLine_(line);
            }
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(line));
            }
            arrived_.notify_all();
        }
        const DWORD reply = 0;
        DWORD written = 0;
        WriteFile(pipe.get(), &reply, sizeof(reply), &written, nullptr);
        FlushFileBuffers(pipe.get());
        DisconnectNamedPipe(pipe.get());
    }
}

std::vector<std::wstring> DiagPipeServer::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void DiagPipeServer::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<std::wstring> DiagPipeServer::WaitForLines(std::size_t count,
                                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    return lines_;
}

} // namespace wren
