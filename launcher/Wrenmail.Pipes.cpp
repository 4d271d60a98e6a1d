#include "Wrenmail.Pipes.h"

#include "Errors.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// How long a send waits for the server's reply. CallNamedPipeW itself waits for the reply
// without a limit, so a server that never answers would hold the launcher (and the start of the
// client) forever.
constexpr std::chrono::milliseconds kReplyTimeout{5000};

// Transactions that timed out and still wait in the background; while one does, the server is
// taken to hang and every further send fails at once instead of waiting again.
std::atomic<int> gHangingTransactions{0};

// One transaction, shared between the caller and the thread that runs it, so that the caller
// may stop waiting without leaving the thread with dangling data.
struct TTransaction {
    std::wstring path;
    std::wstring request; // CallNamedPipeW takes a non-const buffer
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool timedOut = false;
    DWORD error = 0;
};

bool CallerGaveUp(TTransaction& transaction) {
    const std::lock_guard<std::mutex> lock(transaction.mutex);
    return transaction.timedOut;
}

void Run(const std::shared_ptr<TTransaction>& transaction) {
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
            CallNamedPipeW(transaction->path.c_str(), transaction->request.data(),
                           static_cast<DWORD>(transaction->request.size() * sizeof(wchar_t)), reply,
                           sizeof(reply), &replyLength, NMPWAIT_USE_DEFAULT_WAIT);
        error = sent ? 0 : GetLastError();
    } while (error == ERROR_PIPE_BUSY && !CallerGaveUp(*transaction));
    const std::lock_guard<std::mutex> lock(transaction->mutex);
    transaction->done = true;
    transaction->error = error;
    if (transaction->timedOut) {
        --gHangingTransactions;
    }
    transaction->finished.notify_all();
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
    std::thread([transaction] { Run(transaction); }).detach();

    std::unique_lock<std::mutex> lock(transaction->mutex);
    if (!transaction->finished.wait_for(lock, kReplyTimeout, [&] { return transaction->done; })) {
        transaction->timedOut = true;
        ++gHangingTransactions;
        RaiseOSError(WAIT_TIMEOUT);
    }
    if (transaction->error != 0) {
        RaiseOSError(transaction->error);
    }
}
