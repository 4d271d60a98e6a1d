/*
 * Drives StartProcessRetrying with a scripted start call and a pause that only records its length,
 * so no process starts and no time passes. The number of calls, the pauses and the last error show
 * when it tried again.
 */
#include "wren/ProcessStart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct StartCase {
    std::string name;
    std::vector<DWORD>
        tries; // the result of each call in turn: 0 starts, else the error it fails with
    bool started;
    int calls;
    DWORD lastError; // after a failure
};

TEST(ProcessStart, OnlyAnInternalErrorIsTriedAgainAndOnlyAFewTimes) {
    const DWORD internal = ERROR_INTERNAL_ERROR;
    const std::vector<StartCase> cases = {
        {"starts at once", {0}, true, 1, 0},
        {"starts after two internal errors", {internal, internal, 0}, true, 3, 0},
        {"an internal error every time", std::vector<DWORD>(9, internal), false,
         wren::kProcessStartAttempts, internal},
        {"a missing program is not tried again",
         {ERROR_FILE_NOT_FOUND, 0},
         false,
         1,
         ERROR_FILE_NOT_FOUND},
        {"another error after an internal one ends it",
         {internal, ERROR_ACCESS_DENIED, 0},
         false,
         2,
         ERROR_ACCESS_DENIED},
    };
    for (const StartCase& row : cases) {
        SCOPED_TRACE(row.name);
        int calls = 0;
        std::vector<DWORD> pauses;
        const bool started = wren::StartProcessRetrying(
            [&] {
                // Results behind the expected end, such as the 0 after ERROR_FILE_NOT_FOUND, would
                // let a wrong retry succeed and be noticed; at() throws once the script runs out.
                const DWORD result = row.tries.at(static_cast<std::size_t>(calls++));
                // The callback returns only a bool, so the error travels through GetLastError.
                SetLastError(result);
                return result == 0;
            },
            [&](DWORD ms) { pauses.push_back(ms); });
        EXPECT_EQ(started, row.started);
        EXPECT_EQ(calls, row.calls);
        // Pauses lie between attempts, with none after the last: three calls make two pauses.
        EXPECT_EQ(pauses, std::vector<DWORD>(static_cast<std::size_t>(row.calls - 1),
                                             wren::kProcessStartPauseMs));
        if (!started) {
            EXPECT_EQ(GetLastError(), row.lastError);
        }
    }
}

} // namespace
