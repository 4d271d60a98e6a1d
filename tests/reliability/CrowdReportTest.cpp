// The rule that tells a crowd's line given up by the launcher's own bound from a line lost
// otherwise, from the marks around the launcher's sends: its creation, the arrivals of its other
// lines and its end.
#include "LineFates.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wrentest::FatesOfLines;
using wrentest::LineFate;
using wrentest::Moment;

constexpr Moment kCreated = 133'000'000'000'000'000;
constexpr double kNone = -1; // the line did not arrive

// A moment `seconds` after the launcher's creation.
Moment At(double seconds) {
    return kCreated + static_cast<Moment>(seconds * 1e7);
}

TEST(CrowdReport, AMissingLineIsPutDownToTheBoundOnlyWhenASendUpToItMayHaveLastedTheBound) {
    constexpr auto A = LineFate::Arrived;
    constexpr auto Y = LineFate::YieldedToBound;
    constexpr auto L = LineFate::Lost;
    struct Row {
        const char* name;
        std::vector<double> arrivals; // seconds after creation, kNone: missing
        double exited;                // kNone: still running
        std::vector<LineFate> fates;
    };
    const Row rows[] = {
        {"every line arrived", {0.5, 1.0, 1.5}, 2.0, {A, A, A}},
        {"lost at once between two lines", {0.5, kNone, 1.0}, 1.2, {A, L, A}},
        {"missing in a span of the bound", {0.5, kNone, 6.0}, 6.2, {A, Y, A}},
        {"last line missing, the launcher ran on for the bound", {0.5, 1.0, kNone}, 7.0, {A, A, Y}},
        {"last line missing, the launcher ended at once", {0.5, 1.0, kNone}, 1.5, {A, A, L}},
        {"an earlier send lasted the bound, a later one was refused at once",
         {0.5, 6.0, kNone},
         6.1,
         {A, A, Y}},
        {"an earlier line arrived only after the launcher ended",
         {0.5, 9.0, kNone},
         6.0,
         {A, A, Y}},
        {"first line missing, lost at once after the start", {kNone, 0.3}, 0.5, {L, A}},
        {"first line missing, short of the bound by no more than the clocks' slack",
         {kNone, 4.95},
         5.0,
         {Y, A}},
        {"first line missing, short of the bound", {kNone, 4.8}, 5.0, {L, A}},
        {"an arrived line's send may have lasted the bound too", {0.5, kNone}, 5.2, {A, Y}},
        {"launcher still running", {0.5, kNone}, kNone, {A, L}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::optional<Moment>> arrivals;
        for (double seconds : row.arrivals) {
            arrivals.push_back(seconds == kNone ? std::nullopt
                                                : std::optional<Moment>(At(seconds)));
        }
        const bool ended = row.exited != kNone;
        EXPECT_EQ(FatesOfLines(kCreated, ended ? At(row.exited) : 0, ended, arrivals), row.fates);
    }
    EXPECT_EQ(FatesOfLines(kCreated, At(2.5), true, {At(0.5), std::nullopt}, 2000ms),
              (std::vector<LineFate>{A, Y}))
        << "the bound given";
}

} // namespace
