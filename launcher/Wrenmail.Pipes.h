#pragma once
// Client side of the diagnostic pipe. It holds no pipe handle: every send is one complete
// transaction (CallNamedPipeW), one message per log line; a transaction that lost a free
// instance to another waiting client is made again while the send still waits.

#include <string>

inline const std::wstring DiagnosticPipePath = L"\\\\.\\pipe\\pipe server Wrenmail";

class TPBPipeClient {
  public:
    explicit TPBPipeClient(std::wstring APath) : FPath(std::move(APath)) {}
    virtual ~TPBPipeClient() = default;

    const std::wstring& Path() const { return FPath; }

    // Sends `AData` as UTF-16LE without NUL or byte-order mark; raises EOSError when the
    // transaction fails, or with WAIT_TIMEOUT when no reply came within 5 seconds (then every
    // further send fails at once while that transaction still waits, unless the system had not
    // even run the transaction's thread by then).
    void SendData(const std::wstring& AData) const;
    static void SendData(const std::wstring& APath, const std::wstring& AData);

  private:
    std::wstring FPath;
};
