#pragma once
// What became of the lines that a sender of the diagnostic pipe (a launcher process, or the
// launcher's own code run inside a test) should have sent, judged from the marks around its
// sends: its start, the arrivals of its lines at the pipe server and its end.
//
// A launcher gives up a log send that has not ended within its bound (it never hangs on its log),
// and then refuses its further sends at once for one bound's length. A missing line is put down to
// that bound only when one of the sender's sends up to it may have lasted the bound: the span
// between the marks around that send (before it: the sender's start or the arrival of an earlier
// line; after it: the arrival of a later line, or the sender's end) holds the bound, or an
// earlier line arrived only after a later mark (its send was given up). While no send has hung,
// an earlier line arrives before its send ends, so these marks bracket each send; spans all
// shorter than the bound therefore prove that something other than the bound lost the line.

#include "Wrenmail.Pipes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wrentest {

// Moments on the system clock in 100 ns units (FILETIME), the clock of GetProcessTimes.
using Moment = std::uint64_t;
Moment Now();
Moment FromFileTime(const FILETIME& time);
// A span of Moments as text, e.g. "2.5 s".
std::string Seconds(std::int64_t span);

// The launcher's bound on one log send.
inline constexpr std::chrono::milliseconds kLogSendBound{kLogSendBoundMs};

enum class LineFate { Arrived, YieldedToBound, Lost };

// The fate of each of a sender's lines, in the order it sends them: `arrivals[i]` is when line i
// arrived, if it did. `ended` false: the sender has not ended, so a line after its last arrival
// cannot be judged and counts as lost.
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

// The marks of a sender's start and end. For a launcher process, its process times; for the
// launcher's code run in the test, the moments before and after it ran.
struct SenderSpan {
    Moment created = 0;
    Moment exited = 0;
    bool ended = false;
};
SenderSpan SpanOfProcess(HANDLE process);

// A sender that stands for every sender: for a test whose one launcher's process id is unknown.
inline constexpr DWORD kAnySender = 0;

// How a sender's lines count: each as it arrived, or a run of equal lines (the line that the
// launcher repeats every pass of a wait) as one.
enum class Repeats { Each, Once };

// Whether any send of `sender` may have yielded to its bound, by the same rule: whether a line
// that it might have sent after its last one to arrive would count as yielded. When not, every
// line it sent has arrived, whatever lines it was expected to send.
bool SendsMayHaveYielded(const std::vector<Arrival>& arrivals, DWORD sender,
                         const SenderSpan& span);

// The texts of `sender`'s lines among `arrivals`, in the order they arrived.
std::vector<std::wstring> LinesOfSender(const std::vector<Arrival>& arrivals, DWORD sender,
                                        const SenderSpan& span);

// Whether an arrived line is the expected one; empty: the same text.
using LineMatch = std::function<bool(const std::wstring& expected, const std::wstring& arrived)>;

// A LineMatch for lines whose start is all that is known ("EXMLDocError: ").
inline bool StartsWithExpected(const std::wstring& expected, const std::wstring& arrived) {
    return arrived.starts_with(expected);
}

// Whether `sender`'s lines among `arrivals` are `expected`, in that order, once each. A missing
// line that may have yielded to the sender's bound on a send (FatesOfLines) is not a failure: it
// is written to the test's output and recorded as the test's property "yielded_to_launcher_bound",
// and the lines that did arrive must still be exactly the others. Any other difference fails,
// with the time of every line from the sender's start and the fate of every missing one.
::testing::AssertionResult SentLinesAre(const std::vector<Arrival>& arrivals, DWORD sender,
                                        const SenderSpan& span,
                                        const std::vector<std::wstring>& expected,
                                        const LineMatch& matches = {},
                                        Repeats repeats = Repeats::Each);

} // namespace wrentest
