#pragma once
// A diagnostic pipe server in a process of its own (tests/tools/pipeserver), so that the test's
// process holds nothing but the client it examines: its threads and handles can then be counted.
// It serves a pipe of the given name (by default one of its own, so that a server that a client
// takes to hang is none that another test sends to) and is ended by the process id it was
// started with.

#include "wren/Handles.h"

#include <string>
#include <vector>

namespace wrentest {

class TPipeServerProcess {
  public:
    // `mode`: answers, never, slow or toomuch (pipe-server.exe's).
    explicit TPipeServerProcess(const wchar_t* mode, std::wstring path = {});
    ~TPipeServerProcess();
    TPipeServerProcess(const TPipeServerProcess&) = delete;
    TPipeServerProcess& operator=(const TPipeServerProcess&) = delete;

    const std::wstring& Path() const { return path_; }

    struct TRequest {
        int senderThreads = 0; // threads of the sender's process while it waited for the reply
        std::wstring text;
    };
    // The requests that reached the server so far, in the order they arrived.
    std::vector<TRequest> Requests() const;
    std::vector<std::wstring> Texts() const;
    // Forgets the requests so far: Requests() then holds only later ones.
    void Clear();

  private:
    std::vector<std::string> ReportLines() const;

    std::wstring path_;
    std::wstring report_;
    std::size_t cleared_ = 0; // report lines before the requests that count
    wren::UniqueHandle process_;
};

} // namespace wrentest
