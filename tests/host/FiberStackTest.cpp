// The host's work runs on a fiber with a stack of the size asked for, its result comes back, and
// the thread is a plain thread again afterwards (so a second run gets its own fiber too).
#include "FiberStack.h"

#include "StackReserve.h"

#include <gtest/gtest.h>

namespace {

struct TMeasure {
    std::size_t stackReserve = 0;
};

int MeasureStack(void* context) noexcept {
    static_cast<TMeasure*>(context)->stackReserve = wrentest::CurrentStackReserve();
    return 42;
}

TEST(FiberStack, WorkRunsOnAStackOfTheAskedSizeAndItsResultComesBack) {
    constexpr std::size_t kMib = 1024 * 1024;
    const std::size_t threadStack = wrentest::CurrentStackReserve();
    ASSERT_NE(threadStack, 0u) << "the system cannot tell a stack's reserve";
    // Each size differs from the thread's own stack, so the work cannot pass on that one; two
    // runs in a row show the thread is left as it was found.
    for (const std::size_t reserve : {4 * kMib, 4 * kMib, 8 * kMib, 3 * kMib}) {
        SCOPED_TRACE(reserve / kMib);
        ASSERT_NE(reserve, threadStack);
        TMeasure measure;
        EXPECT_EQ(RunOnFiberStack(reserve, &MeasureStack, &measure), 42);
        EXPECT_EQ(measure.stackReserve, reserve);
    }
}

} // namespace
