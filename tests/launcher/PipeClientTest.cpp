#include "Errors.h"
#include "Wrenmail.Pipes.h"
#include "fLauncher.h"

#include "DiagPipeServer.h"
#include "Patience.h"
#include "ProcessResources.h"
#include "PipeServerProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "wren/Handles.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(PipeClient, SendsEachLineAsOneMessageWithoutTerminator) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    TPBPipeClient client(DiagnosticPipePath);
    client.SendData(L"first line");
    TPBPipeClient::SendData(DiagnosticPipePath, L"System Error.  Code: 2.\r\nsecond \u00e9");
    EXPECT_EQ(
        server.WaitForLines(2, 5s),
        (std::vector<std::wstring>{L"first line", L"System Error.  Code: 2.\r\nsecond \u00e9"}));
}

// What became of one send of the crowd.
enum class SendOutcome {
    Delivered, // the server answered
    Bounded,   // the client's own bound: no reply in time (WAIT_TIMEOUT after waiting)
    Refused,   // refused at once (WAIT_TIMEOUT) while the server is taken to hang
    Failed,    // any other error: a fault
};

struct SendResult {
    std::wstring line;
    SendOutcome outcome = SendOutcome::Delivered;
    std::uint32_t error = 0;
    std::chrono::milliseconds took{0};
};

const std::chrono::milliseconds kClientBound{kLogSendBoundMs};

SendResult SendTimed(const std::wstring& path, const std::wstring& line) {
    const auto start = std::chrono::steady_clock::now();
    const auto took = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    };
    try {
        TPBPipeClient::SendData(path, line);
        return {line, SendOutcome::Delivered, 0, took()};
    } catch (const EOSError& error) {
        if (error.ErrorCode() != WAIT_TIMEOUT) {
            return {line, SendOutcome::Failed, error.ErrorCode(), took()};
        }
        const bool waited = took() >= kClientBound - 100ms;
        return {line, waited ? SendOutcome::Bounded : SendOutcome::Refused, WAIT_TIMEOUT, took()};
    }
}

// Sends whose transactions end at once (nobody serves the pipe, as when the launcher runs with
// DIAG and no viewer), many at the same time and each sender's in quick succession: each one
// fails with the missing pipe's own error, and nothing is left behind for a later send.
TEST(PipeClient, ManySendsThatEndAtOnceEachFailWithTheMissingPipesError) {
    const std::wstring nobody = L"\\\\.\\pipe\\nobody serves this";
    constexpr int kSenders = 16;
    constexpr int kSends = 50;
    std::vector<std::vector<SendResult>> results(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kSends; ++i) {
                results[s].push_back(SendTimed(nobody, L"x"));
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    std::map<std::string, int> others;
    for (const std::vector<SendResult>& sender : results) {
        for (const SendResult& result : sender) {
            if (result.outcome != SendOutcome::Failed || result.error != ERROR_FILE_NOT_FOUND) {
                ++others[result.outcome == SendOutcome::Delivered ? "delivered"
                         : result.outcome == SendOutcome::Failed
                             ? "error " + std::to_string(result.error)
                             : "WAIT_TIMEOUT"];
            }
        }
    }
    EXPECT_EQ(others, (std::map<std::string, int>{}))
        << "sends that ended otherwise than with the missing pipe's error";
    EXPECT_EQ(SendTimed(nobody, L"x").error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

// Many senders at once, as a crowd of launchers started together is, each line one transaction
// with the server's default wait as the launcher sends it: every line that the server answered
// arrives once, and each sender's lines in the order it sent them. A send that yields to the
// client's own bound (a machine too starved to serve the crowd in time: the designed way
// for the launcher never to hang on its log) is counted and reported; so are the sends that the
// client then refuses at once. Any other failure is a fault.
TEST(PipeClient, ACrowdOfSendersAtOnceLosesNoLine) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    // Twenty senders of two lines each, as a crowd of launchers started together: more than the
    // server's instances, so some must wait for one. The senders are threads of one process
    // here, and one send that yields to the bound makes the process's later sends fail at once.
    constexpr int kSenders = 20;
    constexpr int kLines = 2;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::vector<SendResult>> results(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            for (int l = 0; l < kLines; ++l) {
                results[s].push_back(
                    SendTimed(DiagnosticPipePath, std::to_wstring(s) + L" " + std::to_wstring(l)));
            }
        });
    }
    while (ready < kSenders) {
        std::this_thread::yield();
    }
    go = true;
    for (std::thread& sender : senders) {
        sender.join();
    }

    std::vector<std::wstring> delivered, bounded;
    std::ostringstream report, faults;
    int refused = 0;
    for (const std::vector<SendResult>& sender : results) {
        for (const SendResult& result : sender) {
            switch (result.outcome) {
            case SendOutcome::Delivered:
                delivered.push_back(result.line);
                break;
            case SendOutcome::Bounded:
                bounded.push_back(result.line);
                break;
            case SendOutcome::Refused:
                ++refused;
                break;
            case SendOutcome::Failed:
                faults << " '" << wren::Utf8(result.line) << "' (error " << result.error << ")";
                break;
            }
        }
    }
    EXPECT_TRUE(faults.str().empty())
        << "sends that failed otherwise than by the client's bound:" << faults.str();
    // Every answered line is filed before its reply, so they are all there now; a line whose
    // send yielded to the bound may still come in: wait for those, bounded.
    server.WaitForLines(delivered.size() + bounded.size(), 60s);
    const std::vector<std::wstring> lines = server.Lines();
    for (const std::wstring& line : delivered) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
            << "the answered line '" << wren::Utf8(line) << "' arrived once";
    }
    std::vector<int> next(kSenders, 0);
    for (const std::wstring& line : lines) {
        const int sender = std::stoi(line);
        ASSERT_TRUE(sender >= 0 && sender < kSenders) << wren::Utf8(line);
        const int index = std::stoi(line.substr(line.find(L' ') + 1));
        EXPECT_GE(index, next[sender]) << "sender " << sender << "'s lines in order, once each";
        next[sender] = index + 1;
    }
    const auto late = std::count_if(bounded.begin(), bounded.end(), [&](const std::wstring& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    });
    std::cout << "[crowd] " << kSenders * kLines << " sends: " << delivered.size()
              << " answered and arrived, " << bounded.size() << " yielded to the client's bound ("
              << late << " of them arrived later), " << refused << " refused at once after that\n";
    if (!bounded.empty()) {
        RecordProperty("yielded_to_client_bound", static_cast<int>(bounded.size()));
    }
}

// Holds every instance of the server busy: clients that connect and send nothing, each holding an
// instance and the server thread that waits for its line. It holds more until a client's wait
// for a free instance runs out the server's default wait, so that the server is out of instances
// however long it takes to replace the ones it serves. `waited` is how long that last wait took.
struct BusyServer {
    std::vector<wren::UniqueHandle> holders;
    std::optional<std::chrono::milliseconds> waited;
    DWORD error = 0;

    BusyServer() {
        for (int attempt = 0; attempt < 200 && !waited; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            if (!WaitNamedPipeW(DiagnosticPipePath.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) {
                error = GetLastError();
                waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                break;
            }
            // An instance is free: hold it (another holder may have been quicker: try again).
            wren::UniqueHandle holder(CreateFileW(DiagnosticPipePath.c_str(),
                                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
            if (holder) {
                holders.push_back(std::move(holder));
            }
        }
    }
};

// The server's own bound: a client that finds every instance busy waits the server's default
// time-out (10 s, not the system's 50 ms) before it gives up. The test makes the condition
// itself, whatever the machine's speed.
TEST(PipeServer, AClientThatFindsEveryInstanceBusyWaitsTheServersDefaultTime) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    BusyServer busy;
    ASSERT_TRUE(busy.waited) << "the server never ran out of instances (" << busy.holders.size()
                             << " held)";
    EXPECT_EQ(busy.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(*busy.waited, 9500ms) << "the wait ended after " << busy.waited->count() << " ms";
    std::cout << "[server] every instance busy with " << busy.holders.size()
              << " clients held: a waiting client gave up after " << busy.waited->count()
              << " ms\n";

    // Once the holders leave, the server serves again.
    busy.holders.clear();
    EXPECT_NO_THROW(TPBPipeClient::SendData(DiagnosticPipePath, L"after the crowd"));
    EXPECT_EQ(server.WaitForLines(1, 60s), std::vector<std::wstring>{L"after the crowd"});
}

// Senders that wait together for a busy server all get through once it frees instances: when
// one frees, every waiting client wakes and all but one find it taken again; those wait again
// instead of losing their lines.
TEST(PipeClient, SendersWaitingTogetherForABusyServerAllGetThrough) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    BusyServer busy;
    ASSERT_TRUE(busy.waited) << "the server never ran out of instances";
    constexpr int kWaiters = 8;
    std::atomic<int> sending{0};
    std::vector<SendResult> results(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            ++sending;
            results[i] = SendTimed(DiagnosticPipePath, L"waiter " + std::to_wstring(i));
        });
    }
    while (sending < kWaiters) {
        std::this_thread::yield();
    }
    // Time to enter the wait for an instance; a sender that has not yet entered it by the
    // release simply finds an instance free, which the test tolerates (it then shows less).
    std::this_thread::sleep_for(500ms);
    busy.holders.clear();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    std::vector<std::wstring> sent;
    for (const SendResult& result : results) {
        EXPECT_TRUE(result.outcome == SendOutcome::Delivered ||
                    result.outcome == SendOutcome::Bounded)
            << "'" << wren::Utf8(result.line) << "' failed with error " << result.error;
        if (result.outcome == SendOutcome::Delivered) {
            sent.push_back(result.line);
        }
    }
    const std::vector<std::wstring> lines = server.Lines();
    for (const std::wstring& line : sent) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << wren::Utf8(line);
    }
}

TEST(PipeClient, RaisesAnOSErrorWhenNoServerListens) {
    try {
        TPBPipeClient::SendData(L"\\\\.\\pipe\\no server here", L"x");
        FAIL() << "no error raised";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ClassName(), L"EOSError");
        EXPECT_EQ(error.ErrorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(error.Message(), L"System Error.  Code: 2.\r\n" + wren::SystemErrorText(2));
    }
}

TEST(Log, InDiagnosticModeGoesToThePipeAndSwallowsFailures) {
    TLauncherForm form(L"Wrenstart.exe \"diag\"", false);
    form.CheckDiagnosticMode();
    ASSERT_TRUE(form.DiagnosticMode);
    form.Log(L"lost: no server yet"); // must not throw
    wren::DiagPipeServer server(DiagnosticPipePath);
    form.Log(L"Starting Wrenmail at :C:\\x.exe ");
    EXPECT_EQ(server.WaitForLines(1, 5s),
              std::vector<std::wstring>{L"Starting Wrenmail at :C:\\x.exe "});
}

TEST(OSErrorMessage, HasTheFixedFormAndTheCodeZeroText) {
    EXPECT_EQ(OSErrorMessage(5, L"Access denied"), L"System Error.  Code: 5.\r\nAccess denied");
    EXPECT_EQ(OSErrorMessage(0, L"whatever"), L"A call to an OS function failed");
}

// A server that misbehaves, and what two sends to it in a row give. The client makes each send
// on its caller's thread and leaves nothing of it behind: the process has no more threads while
// it waits for the reply (counted by the server as each request arrives), and no more threads
// or handles once it has ended.
struct TServerCase {
    const char* title;
    const wchar_t* mode; // misbehaving-pipe.exe's
    SendOutcome first;
    std::uint32_t error; // of either send
    SendOutcome second;  // of a send right after the first
    int requests;        // that reached the server
};

class MisbehavingServer : public ::testing::TestWithParam<TServerCase> {};

TEST_P(MisbehavingServer, EndsEachSendWithinTheBoundAndLeavesNothingBehind) {
    const TServerCase& row = GetParam();
    const wrentest::TPipeServerProcess server(row.mode);
    // The first failure of a process sets up, once, what raising its error takes.
    SendTimed(L"\\\\.\\pipe\\nobody serves this", L"x");
    const wrentest::ProcessResources before = wrentest::CurrentProcessResources();
    ASSERT_GT(before.handles, 0u) << "the process's handles cannot be counted";

    const SendResult first = SendTimed(server.Path(), L"first");
    EXPECT_EQ(first.outcome, row.first) << "first send, error " << first.error;
    EXPECT_EQ(first.error, row.error);
    if (first.outcome == SendOutcome::Bounded) {
        EXPECT_LE(first.took, kClientBound + wrentest::Patient(2s)) << "the send ended late";
    }
    const SendResult second = SendTimed(server.Path(), L"second");
    EXPECT_EQ(second.outcome, row.second) << "second send, error " << second.error;
    EXPECT_EQ(second.error, row.error);

    const wrentest::ProcessResources after = wrentest::CurrentProcessResources();
    EXPECT_EQ(after, before);
    std::vector<int> threadsAtRequests;
    for (const wrentest::TPipeServerProcess::TRequest& request : server.Requests()) {
        threadsAtRequests.push_back(request.senderThreads);
    }
    EXPECT_EQ(threadsAtRequests, std::vector<int>(row.requests, before.threads))
        << "threads of this process while a send waited for its reply (before: " << before.threads
        << "), one per request that reached the server";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MisbehavingServer,
    ::testing::Values(TServerCase{"never answers", L"never", SendOutcome::Bounded, WAIT_TIMEOUT,
                                  SendOutcome::Refused, 1},
                      TServerCase{"answers slowly", L"slow", SendOutcome::Delivered, 0,
                                  SendOutcome::Delivered, 2},
                      TServerCase{"answers more than 4 bytes", L"toomuch", SendOutcome::Failed,
                                  ERROR_MORE_DATA, SendOutcome::Failed, 2}),
    [](const auto& info) {
        std::string name = info.param.title;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A server that gave a send up at the bound is taken to hang for one bound: sends to it in that
// time fail at once without reaching it, sends to another server go ahead, and the first send
// after that time tries the server again.
TEST(PipeClient, AServerTakenToHangIsTriedAgainOneBoundAfterTheGiveUp) {
    const wrentest::TPipeServerProcess hanging(L"never");
    const wrentest::TPipeServerProcess other(L"toomuch");
    EXPECT_EQ(SendTimed(hanging.Path(), L"given up").outcome, SendOutcome::Bounded);
    const auto gaveUp = std::chrono::steady_clock::now();
    EXPECT_EQ(SendTimed(hanging.Path(), L"refused").outcome, SendOutcome::Refused);
    EXPECT_EQ(hanging.Requests().size(), 1u) << "requests that reached the server";
    EXPECT_EQ(SendTimed(other.Path(), L"to another").error,
              static_cast<std::uint32_t>(ERROR_MORE_DATA));
    // The client measures the time by the system's tick count, which is coarse (15.6 ms steps
    // on Windows; under Wine its server advances it, later still on a loaded machine): the
    // retry comes a moment after the bound by this test's clock.
    std::this_thread::sleep_until(gaveUp + kClientBound + 500ms);
    EXPECT_EQ(SendTimed(hanging.Path(), L"tried again").outcome, SendOutcome::Bounded);
    EXPECT_EQ(hanging.Requests().size(), 2u) << "requests that reached the server";
}
