#include "Wrenmail.Pipes.h"

#include "Errors.h"

#include "wren/Handles.h"

#include <new>

namespace {

// The server that last gave a send up at the bound, and when (GetTickCount64). A slim lock
// guards it: it holds no handle and needs no set-up.
struct THangingServer {
    SRWLOCK lock = SRWLOCK_INIT;
    std::wstring path;
    ULONGLONG gaveUpAt = 0;
} gHanging;

bool TakenToHang(const std::wstring& path) {
    AcquireSRWLockShared(&gHanging.lock);
    const bool hangs =
        gHanging.path == path && GetTickCount64() - gHanging.gaveUpAt < kLogSendBoundMs;
    ReleaseSRWLockShared(&gHanging.lock);
    return hangs;
}

[[noreturn]] void GiveUpAtTheBound(const std::wstring& path) {
    AcquireSRWLockExclusive(&gHanging.lock);
    try {
        gHanging.path = path;
        gHanging.gaveUpAt = GetTickCount64();
    } catch (const std::bad_alloc&) {
        gHanging.path.clear(); // not noted: the next send tries the server again
    }
    ReleaseSRWLockExclusive(&gHanging.lock);
    RaiseOSError(WAIT_TIMEOUT);
}

// The end of one send's bound.
class TDeadline {
  public:
    TDeadline() : end_(GetTickCount64() + kLogSendBoundMs) {}
    // Milliseconds left, 0 once the bound has passed.
    DWORD Left() const {
        const ULONGLONG now = GetTickCount64();
        return now < end_ ? static_cast<DWORD>(end_ - now) : 0;
    }

  private:
    ULONGLONG end_;
};

// Opens a free instance of the pipe for overlapped transactions. When every instance is busy it
// waits for one to free, for what is left of the bound: when one frees, every waiting client
// wakes and all but one find it taken again, and those wait again.
wren::UniqueHandle OpenPipe(const std::wstring& path, const TDeadline& deadline) {
    for (;;) {
        wren::UniqueHandle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe) {
            return pipe;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            RaiseLastOSError();
        }
        // A time-out of 0 would be the server's default wait: none is left then.
        const DWORD left = deadline.Left();
        if (left == 0) {
            GiveUpAtTheBound(path);
        }
        if (!WaitNamedPipeW(path.c_str(), left)) {
            if (GetLastError() == ERROR_SEM_TIMEOUT) {
                GiveUpAtTheBound(path);
            }
            RaiseLastOSError();
        }
    }
}

// Writes the request as one message and reads the reply, for what is left of the bound. On every
// way out the transaction has completed or its cancellation has: the buffers and the event it
// uses live on this frame.
void Transact(const std::wstring& path, HANDLE pipe, const std::wstring& request,
              const TDeadline& deadline) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        RaiseLastOSError();
    }
    const wren::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) {
        RaiseLastOSError();
    }
    OVERLAPPED transaction{};
    transaction.hEvent = done.get();
    std::wstring message = request; // the system takes a writable buffer
    char reply[4] = {};             // read and ignored
    DWORD replyLength = 0;
    if (TransactNamedPipe(pipe, message.data(),
                          static_cast<DWORD>(message.size() * sizeof(wchar_t)), reply,
                          sizeof(reply), &replyLength, &transaction)) {
        return;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        RaiseLastOSError();
    }
    const DWORD waited = WaitForSingleObject(done.get(), deadline.Left());
    const DWORD waitError = waited == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &transaction); // fails only when the transaction has just completed
    }
    // Waits for the transaction's end, or for its cancellation's.
    if (GetOverlappedResult(pipe, &transaction, &replyLength, TRUE)) {
        return; // answered just at the bound
    }
    const DWORD error = GetLastError();
    if (waited == WAIT_FAILED) {
        RaiseOSError(waitError);
    }
    if (waited == WAIT_TIMEOUT && error == ERROR_OPERATION_ABORTED) {
        GiveUpAtTheBound(path);
    }
    RaiseOSError(error);
}

} // namespace

void TPBPipeClient::SendData(const std::wstring& AData) const {
    SendData(FPath, AData);
}

void TPBPipeClient::SendData(const std::wstring& APath, const std::wstring& AData) {
    if (TakenToHang(APath)) {
        RaiseOSError(WAIT_TIMEOUT);
    }
    const TDeadline deadline;
    const wren::UniqueHandle pipe = OpenPipe(APath, deadline);
    Transact(APath, pipe.get(), AData, deadline);
}
