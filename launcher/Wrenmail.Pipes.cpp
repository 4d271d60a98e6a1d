#include "Wrenmail.Pipes.h"

#include "Errors.h"

#include "wren/Handles.h"
#include "wren/ProcessStart.h"

#include <windows.h>

#include <atomic>
#include <memory>

namespace {

// How long a send waits for the server's reply. CallNamedPipeW itself waits for the reply
// without a limit, so a server that never answers would hold the launcher (and the start of the
// client) forever.
constexpr DWORD kReplyTimeoutMs = 5000;

// Transactions that timed out and still wait in the background; while one does, the server is
// taken to hang and every further send fails at once instead of waiting again.
std::atomic<int> gHangingTransactions{0};

// Where a transaction stands. Waiting: its thread has not run yet. Its thread moves it to Running
// and then Finished; its caller, giving up at the bound, to Abandoned. Whoever moves it first
// decides.
enum class TState { Waiting, Running, Finished, Abandoned };

// One transaction, shared between the caller and the thread that runs it, so that the caller
// may stop waiting without leaving the thread with dangling data.
struct TTransaction {
    std::wstring path;
    std::wstring request;        // CallNamedPipeW takes a non-const buffer
    wren::UniqueHandle finished; // manual-reset event, set by the thread once `error` is written
    std::atomic<TState> state{TState::Waiting};
    DWORD error = 0;
};

void Run(TTransaction& transaction) {
    DWORD error = 0;
    // CallNamedPipeW waits once for a free instance when all are busy. When one frees, every
    // waiting client wakes and all but one find it taken again: CallNamedPipeW then fails at once
    // with ERROR_PIPE_BUSY, nothing sent, although the server serves. Such a client waits again
    // for as long as its caller waits for it; any other outcome ends the transaction.
    do {
        // The reply (at most 4 bytes) is read and ignored; time-out 0 is NMPWAIT_USE_DEFAULT_WAIT.
        char reply[4] = {};
        DWORD replyLength = 0;
        const BOOL sent =
            CallNamedPipeW(transaction.path.c_str(), transaction.request.data(),
                           static_cast<DWORD>(transaction.request.size() * sizeof(wchar_t)), reply,
                           sizeof(reply), &replyLength, NMPWAIT_USE_DEFAULT_WAIT);
        error = sent ? 0 : GetLastError();
    } while (error == ERROR_PIPE_BUSY && transaction.state != TState::Abandoned);
    transaction.error = error;
    TState running = TState::Running;
    if (!transaction.state.compare_exchange_strong(running, TState::Finished)) {
        --gHangingTransactions; // its caller gave up on it and counted it as hanging
    }
    SetEvent(transaction.finished.get());
}

DWORD WINAPI RunTransaction(void* parameter) {
    const std::unique_ptr<std::shared_ptr<TTransaction>> transaction(
        static_cast<std::shared_ptr<TTransaction>*>(parameter));
    TState waiting = TState::Waiting;
    if ((*transaction)->state.compare_exchange_strong(waiting, TState::Running)) {
        Run(**transaction);
    } // else its caller gave up before the system ran this thread: nothing is sent
    return 0;
}

// Starts the thread of `transaction`. A system thread, not std::thread: the C++ runtime's thread
// library (winpthreads) can hand the record of a thread that ended before it was detached to
// the next thread it creates, which then runs with another thread's data (docs/RELIABILITY.md).
// The system may fail a creation among many at once with ERROR_INVALID_HANDLE (the 32-bit Wine
// of our test machine does, more often the busier the machine): a few more tries, less than a
// second in all, well inside the send's bound. The thread's share of the transaction passes to
// it only when it was made; a failed try made no thread and frees its share.
wren::UniqueHandle StartTransactionThread(const std::shared_ptr<TTransaction>& transaction) {
    HANDLE thread = nullptr;
    wren::CallRetrying(ERROR_INVALID_HANDLE, 5, 200, [&] {
        auto share = std::make_unique<std::shared_ptr<TTransaction>>(transaction);
        thread = CreateThread(nullptr, 0, &RunTransaction, share.get(), 0, nullptr);
        if (thread == nullptr) {
            const DWORD error = GetLastError(); // freeing the share must not change it
            share.reset();
            SetLastError(error);
            return false;
        }
        share.release();
        return true;
    });
    return wren::UniqueHandle(thread);
}

} // namespace

void TPBPipeClient::SendData(const std::wstring& AData) const {
    SendData(FPath, AData);
}

void TPBPipeClient::SendData(const std::wstring& APath, const std::wstring& AData) {
    if (gHangingTransactions > 0) {
        RaiseOSError(WAIT_TIMEOUT);
    }
    auto transaction = std::make_shared<TTransaction>();
    transaction->path = APath;
    transaction->request = AData;
    transaction->finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!transaction->finished) {
        RaiseLastOSError();
    }
    // The thread's handle is closed on the way out; the thread owns its share of the transaction.
    const wren::UniqueHandle thread = StartTransactionThread(transaction);
    if (!thread) {
        RaiseLastOSError();
    }

    const DWORD waited = WaitForSingleObject(transaction->finished.get(), kReplyTimeoutMs);
    if (waited == WAIT_FAILED) {
        RaiseLastOSError();
    }
    if (waited == WAIT_TIMEOUT) {
        // A thread that the system has not run yet never asked the server: the server is not
        // taken to hang, and later sends go ahead.
        TState waiting = TState::Waiting;
        if (transaction->state.compare_exchange_strong(waiting, TState::Abandoned)) {
            RaiseOSError(WAIT_TIMEOUT);
        }
        TState running = TState::Running;
        if (transaction->state.compare_exchange_strong(running, TState::Abandoned)) {
            ++gHangingTransactions;
            RaiseOSError(WAIT_TIMEOUT);
        }
    }
    // Finished, possibly just at the bound: its error is written.
    if (transaction->error != 0) {
        RaiseOSError(transaction->error);
    }
}
