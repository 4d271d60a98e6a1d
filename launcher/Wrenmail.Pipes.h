#pragma once
// Client side of the diagnostic pipe. It holds no pipe handle: every send is one complete
// transaction, one message per log line, made on the caller's thread and bounded as a whole.

#include <windows.h>

#include <string>

inline const std::wstring DiagnosticPipePath = L"\\\\.\\pipe\\pipe server Wrenmail";

// How long one send may take in all: the wait for a free instance of the pipe, the open and the
// server's reply. A server that has not answered by then would otherwise hold the launcher (and
// the start of the client) for as long as it likes.
inline constexpr DWORD kLogSendBoundMs = 5000;

class TPBPipeClient {
  public:
    explicit TPBPipeClient(std::wstring APath) : FPath(std::move(APath)) {}
    virtual ~TPBPipeClient() = default;

    const std::wstring& Path() const { return FPath; }

    // Sends `AData` as UTF-16LE without NUL or byte-order mark and reads (and ignores) a reply of
    // at most 4 bytes; raises EOSError when the transaction fails (ERROR_MORE_DATA for a longer
    // reply). A send that reaches kLogSendBoundMs gives up with WAIT_TIMEOUT; its server is then
    // taken to hang, and every send to the same path that begins within kLogSendBoundMs after
    // that give-up fails at once with WAIT_TIMEOUT. The first send after that tries the server
    // again. When a send returns, nothing of it is pending.
    void SendData(const std::wstring& AData) const;
    static void SendData(const std::wstring& APath, const std::wstring& AData);

  private:
    std::wstring FPath;
};
