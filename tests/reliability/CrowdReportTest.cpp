// The rule that tells a crowd's line given up by the launcher's own bound from a line lost
// otherwise: only a span around the send at least as long as the bound can hold a send that
// the bound ended.
#include "CrowdReport.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using reliability::FateOfMissingLine;
using reliability::LineFate;
using reliability::Moment;

constexpr Moment kSecond = 10'000'000;

TEST(CrowdReport, AMissingLineIsPutDownToTheBoundOnlyWhenTheSpanAroundItsSendHoldsTheBound) {
    struct Row {
        const char* name;
        Moment span;
        bool ended;
        LineFate fate;
    };
    const Row rows[] = {
        {"span of the bound", 5 * kSecond, true, LineFate::YieldedToBound},
        {"longer span", 40 * kSecond, true, LineFate::YieldedToBound},
        {"short of the bound by the clocks' slack", 5 * kSecond - kSecond / 20, true,
         LineFate::YieldedToBound},
        {"short of the bound", 4 * kSecond, true, LineFate::Lost},
        {"at once", kSecond / 10, true, LineFate::Lost},
        {"launcher still running", 60 * kSecond, false, LineFate::Lost},
    };
    const Moment before = 133'000'000'000'000'000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FateOfMissingLine(before, before + row.span, row.ended), row.fate);
    }
    EXPECT_EQ(FateOfMissingLine(before, before - kSecond, true), LineFate::Lost)
        << "marks out of order prove nothing";
    EXPECT_EQ(FateOfMissingLine(before, before + 2 * kSecond, true, 2000ms),
              LineFate::YieldedToBound)
        << "the bound given";
}

} // namespace
