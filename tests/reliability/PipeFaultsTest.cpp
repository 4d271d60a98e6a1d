// Regression cases of the pipe client's findings: a server that never answers must not hold a
// send for longer than its time limit, and once one has hung, further sends fail at once.
#include "MisbehavingPipe.h"
#include "Errors.h"
#include "Wrenmail.Pipes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using reliability::TMisbehavingPipe;

std::optional<std::uint32_t> SendFailure(const std::wstring& text) {
    try {
        TPBPipeClient::SendData(DiagnosticPipePath, text);
    } catch (const EOSError& error) {
        return error.ErrorCode();
    }
    return std::nullopt;
}

TEST(PipeFaults, AServerThatNeverAnswersEndsTheSendWithATimeOutAndIsNotWaitedForAgain) {
    const TMisbehavingPipe server(TMisbehavingPipe::Mode::NeverAnswers);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendFailure(L"first"), std::optional<std::uint32_t>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900))
        << "the send waited its whole bound for the reply";
    EXPECT_EQ(server.Requests(), 1) << "the line reached the server";
    EXPECT_EQ(SendFailure(L"second"), std::optional<std::uint32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(server.Requests(), 1) << "a hanging server is not tried again";
}

TEST(PipeFaults, ASlowServerIsWaitedFor) {
    const TMisbehavingPipe server(TMisbehavingPipe::Mode::AnswersSlowly);
    EXPECT_EQ(SendFailure(L"slow"), std::nullopt);
    EXPECT_EQ(server.Requests(), 1);
}

} // namespace
