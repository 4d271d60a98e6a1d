#pragma once
// What a crowd of launchers did, as the diagnostic pipe and the processes show it: which lines of
// each launcher arrived, which did not and why, and whose client recorded its start.
//
// Each launcher's missing lines are judged by the rule of tests/support/LineFates.h: a line
// that may have yielded to the launcher's own 5 s bound on a send is counted, not failed.

#include "LineFates.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

using wrentest::Arrival;
using wrentest::ArrivalLog;
using wrentest::FromFileTime;
using wrentest::Moment;
using wrentest::Seconds;

// One launcher of a crowd: what it should have logged, in order, and what became of it.
struct CrowdLauncher {
    std::wstring name;        // its own argument, e.g. "n7"
    HANDLE process = nullptr; // borrowed from the test
    std::string processes;    // what its job saw (CrowdJobs): whether it created its client and
                              // what became of that client
    std::vector<std::wstring> expected; // its lines in the order it sends them
    bool recorded = false;              // its client recorded the start
};

struct CrowdVerdict {
    int yieldedToBound = 0; // lines given up by the launcher's own bound: designed, counted
    int lost = 0;           // lines lost otherwise (or arrived twice): a fault
    int lostStarts = 0;     // launchers without a client record: a fault
    std::string report;     // every launcher with a line or a start missing, then the pipe's lines

    bool Faulty() const { return lost > 0 || lostStarts > 0; }
};

CrowdVerdict JudgeCrowd(const std::vector<CrowdLauncher>& crowd,
                        const std::vector<Arrival>& arrivals);

} // namespace reliability
