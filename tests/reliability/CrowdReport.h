#pragma once
// What a crowd of launchers did, as the diagnostic pipe and the processes show it: which lines of
// each launcher arrived, which did not and why, and whose client recorded its start.
//
// A launcher gives up a log send after 5 s without a reply (it never hangs on its log), and then
// refuses its further sends at once. A line that did not arrive is put down to that bound only
// when the launcher spent at least the bound between its neighbouring marks (the arrival of its
// line before, or its creation; the arrival of its line after, or its end): a send runs entirely
// inside that span, so a shorter span proves that something else lost the line.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace reliability {

// Moments on the system clock in 100 ns units (FILETIME), the clock of GetProcessTimes.
using Moment = std::uint64_t;
Moment Now();

// The launcher's bound on one log send.
inline constexpr std::chrono::milliseconds kLogSendBound{5000};

enum class LineFate { Arrived, YieldedToBound, Lost };

// The fate of a line that did not arrive, from the marks around its send; `ended` false: the
// launcher has not ended, so nothing bounds the span and the line counts as lost.
LineFate FateOfMissingLine(Moment before, Moment after, bool ended,
                           std::chrono::milliseconds bound = kLogSendBound);

// One line as the pipe server received it.
struct Arrival {
    std::wstring text;
    DWORD processId = 0;
    Moment at = 0;
};

// The lines a pipe server received, with their senders and times (fed from its line handler).
class ArrivalLog {
  public:
    void Add(const std::wstring& text, DWORD processId);
    std::vector<Arrival> All() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

// One launcher of a crowd: what it should have logged, in order, and what became of it.
struct CrowdLauncher {
    std::wstring name;                  // its own argument, e.g. "n7"
    HANDLE process = nullptr;           // borrowed from the test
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
