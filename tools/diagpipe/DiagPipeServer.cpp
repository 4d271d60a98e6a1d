#include "DiagPipeServer.h"

#include <cstring>

namespace wren {

namespace {

// Instances that listen at all times. Each one is replaced before its client is served, so a
// crowd of launchers finds a free instance unless more than this many connect within the moment
// it takes to create one.
constexpr int kListeningInstances = 16;

// How long a client that found every instance busy waits for one (the client's default wait,
// NMPWAIT_USE_DEFAULT_WAIT). The system's own default is 50 ms, too short for a crowd.
constexpr DWORD kDefaultWaitMs = 10000;

// Name of the object that a server holds while it serves `pipeName`: a second server (a second
// viewer) finds it and serves nothing. Global, as pipe names are; object names take no
// backslash after the namespace.
std::wstring ServerClaimName(const std::wstring& pipeName) {
    std::wstring name = pipeName.substr(pipeName.find_last_of(L'\\') + 1);
    return L"Global\\Wrenmail diagnostic pipe server " + name;
}

} // namespace

DiagPipeServer::DiagPipeServer(std::wstring pipeName, LineHandler onLine)
    : pipeName_(std::move(pipeName)), onLine_(std::move(onLine)) {
    UniqueHandle claim(CreateMutexW(nullptr, FALSE, ServerClaimName(pipeName_).c_str()));
    const DWORD claimError = GetLastError();
    if (!claim || claimError == ERROR_ALREADY_EXISTS) {
        // Access denied: a server of another user holds it.
        error_ = claim || claimError == ERROR_ACCESS_DENIED ? ERROR_ALREADY_EXISTS : claimError;
        return;
    }
    serverClaim_ = std::move(claim);
    // Every instance exists before the first thread serves, so a client never finds the pipe
    // missing or short of instances once the constructor returns.
    std::vector<UniqueHandle> instances;
    for (int i = 0; i < kListeningInstances; ++i) {
        instances.push_back(CreateInstance(i == 0));
        if (!instances.back()) {
            const DWORD error = GetLastError();
            // The first instance fails with access denied when another server of another kind
            // has the name; under Wine with "pipe busy" when that server allows no more instances.
            const bool nameTaken = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
            error_ = i == 0 && nameTaken ? ERROR_ALREADY_EXISTS : error;
            serverClaim_.reset();
            return;
        }
    }
    running_ = kListeningInstances;
    for (UniqueHandle& instance : instances) {
        threads_.emplace_back([this, listening = std::move(instance)]() mutable {
            Listen(std::move(listening));
            --running_;
        });
    }
}

DiagPipeServer::~DiagPipeServer() {
    stopping_ = true;
    // Wake every thread that waits for a client by connecting to it, until all have ended.
    while (running_ > 0) {
        UniqueHandle wake(CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        Sleep(wake ? 0 : 10);
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

UniqueHandle DiagPipeServer::CreateInstance(bool first) const {
    return UniqueHandle(CreateNamedPipeW(
        pipeName_.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4,
        64 * 1024, kDefaultWaitMs, nullptr));
}

void DiagPipeServer::Listen(UniqueHandle listening) {
    while (listening && !stopping_) {
        // A client may also have connected to the instance before this call: then it reports
        // ERROR_PIPE_CONNECTED.
        const bool connected =
            ConnectNamedPipe(listening.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (stopping_) {
            break;
        }
        if (!connected) { // a client that left before it was served: listen again
            DisconnectNamedPipe(listening.get());
            continue;
        }
        UniqueHandle client = std::move(listening);
        // The replacement listens before this client is served, so the number of free instances
        // does not shrink while clients are served.
        listening = CreateInstance(false);
        ServeClient(client.get());
        if (!listening) { // no replacement could be made: this instance listens again
            DisconnectNamedPipe(client.get());
            listening = std::move(client);
        }
    }
}

void DiagPipeServer::ServeClient(HANDLE instance) {
    std::vector<char> message;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        DWORD read = 0;
        const BOOL ok =
            ReadFile(instance, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr);
        message.insert(message.end(), chunk.begin(), chunk.begin() + read);
        if (ok || GetLastError() != ERROR_MORE_DATA) {
            break;
        }
    }
    // The line is stored before the reply: the client's call returns only with the reply, so
    // lines are kept in the order the client sent them.
    if (!message.empty()) { // empty: a wake-up connection or a client that sent nothing
        DiagLine line;
        GetLocalTime(&line.arrival);
        ULONG processId = 0;
        if (GetNamedPipeClientProcessId(instance, &processId)) {
            line.processId = processId;
        }
        line.text.resize(message.size() / 2);
        std::memcpy(line.text.data(), message.data(), line.text.size() * 2);
        if (onLine_) {
            onLine_(line);
        }
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line.text));
        }
        arrived_.notify_all();
    }
    const DWORD reply = 0;
    DWORD written = 0;
    WriteFile(instance, &reply, sizeof(reply), &written, nullptr);
    FlushFileBuffers(instance);
    DisconnectNamedPipe(instance);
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
