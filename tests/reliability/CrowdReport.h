#pragma once
// What a crowd of launchers did, as the diagnostic pipe and the processes show it: which lines of
// each launcher arrived, which did not and why, and whose client recorded its start.
//
// A launcher gives up a log send after 5 s without a reply (it never hangs on its log), and then
// refuses its further sends at once while that send still hangs. A missing line is put down to
// that bound only when one of the launcher's sends up to it may have lasted the bound: the span
// between the marks around that send (before it: the launcher's creation or the arrival of an
// earlier line; after it: the arrival of a later line, or the launcher's end) holds the bound, or
// an earlier line arrived only after a later mark (its send was given up). While no send has
// hung, an earlier line arrives before its send ends, so these marks bracket each send; spans all
// shorter than the bound therefore prove that something other than the bound lost the line.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

// Moments on the system clock in 100 ns units (FILETIME), the clock of GetProcessTimes.
using Moment = std::uint64_t;
Moment Now();
Moment FromFileTime(const FILETIME& time);
// A span of Moments as text, e.g. "2.5 s".
std::string Seconds(std::int64_t span);

// The launcher's bound on one log send.
inline constexpr std::chrono::milliseconds kLogSendBound{5000};

enum class LineFate { Arrived, YieldedToBound, Lost };

// The fate of each of a launcher's lines, in the order it sends them: `arrivals[i]` is when line
// i arrived, if it did. `ended` false: the launcher has not ended, so a line after its last
// arrival cannot be judged and counts as lost.
std::vector<LineFate> FatesOfLines(Moment created, Moment exited, bool ended,
                                   const std::vector<std::optional<Moment>>& arrivals,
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
