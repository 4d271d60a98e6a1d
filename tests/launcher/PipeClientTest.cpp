#include "Errors.h"
#include "Wrenmail.Pipes.h"
#include "fLauncher.h"

#include "DiagPipeServer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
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

// Many senders at once, as a crowd of launchers started together is, each line one transaction
// with the server's default wait as the launcher sends it: every line arrives, and each sender's
// lines in the order it sent them.
TEST(PipeClient, ACrowdOfSendersAtOnceLosesNoLine) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    // Twenty senders of two lines each, as a crowd of launchers started together: more than the
    // server's instances, so some must wait for one. The senders are threads of one process
    // here, and a send that waits more than 5 s for its reply makes the process's later sends
    // fail at once (the client's guard against a server that never answers); a larger crowd in
    // one process (48 x 5 lines) ran into that bound on a loaded machine and in the emulated
    // 32-bit machine, which says nothing about the server.
    constexpr int kSenders = 20;
    constexpr int kLines = 2;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            for (int l = 0; l < kLines; ++l) {
                try {
                    TPBPipeClient::SendData(DiagnosticPipePath,
                                            std::to_wstring(s) + L" " + std::to_wstring(l));
                } catch (const EOSError&) {
                    ++failures;
                }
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
    EXPECT_EQ(failures, 0) << "sends that failed";
    const std::vector<std::wstring> lines = server.WaitForLines(kSenders * kLines, 5s);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kSenders * kLines));
    std::vector<int> next(kSenders, 0);
    for (const std::wstring& line : lines) {
        const int sender = std::stoi(line);
        EXPECT_EQ(line, std::to_wstring(sender) + L" " + std::to_wstring(next[sender]++));
    }
}

TEST(PipeClient, RaisesAnOSErrorWhenNoServerListens) {
    try {
        TPBPipeClient::SendData(L"\\\\.\\pipe\\no server here", L"x");
        FAIL() << "no error raised";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ClassName(), L"EOSError");
        EXPECT_EQ(error.ErrorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(error.Message().rfind(L"System Error.  Code: 2.\r\n", 0), 0u);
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
