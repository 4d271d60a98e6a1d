#include "Wrenmail.Pipes.h"

#include "Errors.h"

#include "wren/Handles.h"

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

// Who ended a transaction first: its thread, by finishing, or its caller, by giving up on it.
enum class TState { Running, Finished, Abandoned };

// One transaction, shared between the caller and the thread that runs it, so that the caller
// may stop waiting without leaving the thread with dangling data.
struct TTransaction {
    std::wstring path;
    std::wstring request;        // CallNamedPipeW takes a non-const buffer
    wren::UniqueHandle finished; // manual-reset event, set by the thread once `error` is written
    std::atomic<TState> state{TState::Running};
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
    Run(**transaction);
    return 0;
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
    // A system thread, not std::thread: the C++ runtime's thread library (winpthreads) can hand
    // the record of a thread that ended before it was detached to the next thread it creates,
    // which then runs with another thread's data (docs/RELIABILITY.md). The thread's handle is
    // closed on the way out; the thread owns its share of the transaction.
    auto threadShare = std::make_unique<std::shared_ptr<TTransaction>>(transaction);
    const wren::UniqueHandle thread(
        CreateThread(nullptr, 0, &RunTransaction, threadShare.get(), 0, nullptr));
    if (!thread) {
        RaiseLastOSError();
    }
    threadShare.release();

    const DWORD waited = WaitForSingleObject(transaction->finished.get(), kReplyTimeoutMs);
    if (waited == WAIT_FAILED) {
        RaiseLastOSError();
    }
    TState running = TState::Running;
    if (waited == WAIT_TIMEOUT &&
        transaction->state.compare_exchange_strong(running, TState::Abandoned)) {
        ++gHangingTransactions;
        RaiseOSError(WAIT_TIMEOUT);
    }
    // Finished, possibly just at the bound: its error is written.
    if (transaction->error != 0) {
        RaiseOSError(transaction->error);
    }
}
