#include "Errors.h"
#include "Wrenmail.Pipes.h"
#include "fLauncher.h"

#include "DiagPipeServer.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(PipeClient, SendsEachLineAsOneMessageWithoutTerminator) {
    wren::DiagPipeServer server(DiagnosticPipePath);
    TPBPipeClient client(DiagnosticPipePath);
    client.SendData(L"first line");
    TPBPipeClient::SendData(DiagnosticPipePath, L"System Error.  Code: 2.\r\nsecond \u00e9");
    EXPECT_EQ(server.WaitForLines(2, 5s),
              (std::vector<std::wstring>{L"first line", L"System Error.  Code: 2.\r\nsecond \u00e9"}));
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
    EXPECT_EQ(server.WaitForLines(1, 5s), std::vector<std::wstring>{L"Starting Wrenmail at :C:\\x.exe "});
}

TEST(OSErrorMessage, HasTheFixedFormAndTheCodeZeroText) {
    EXPECT_EQ(OSErrorMessage(5, L"Access denied"), L"System Error.  Code: 5.\r\nAccess denied");
    EXPECT_EQ(OSErrorMessage(0, L"whatever"), L"A call to an OS function failed");
}
