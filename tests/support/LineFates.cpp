/*
 * Decides whether lines missing from a process's output can be put down to the launcher's time
 * limit on a send, or were lost. ArrivalLog stamps each line as it comes in, and SpanOfProcess
 * supplies the sender's start and end. SentLinesAre picks the sender's lines out of the arrivals,
 * pairs them in order with the expected ones and hands the times to FatesOfLines, which judges
 * each line. Arrivals and process times share the FILETIME scale, so they can be compared
 * directly.
 */
#include "LineFates.h"

#include "wren/Utf8.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace wrentest {

namespace {

// FILETIME counts in steps of 100 ns, so 10,000 of them make a millisecond.
constexpr Moment kTicksPerMs = 10'000;
// The clocks of the pipe server's thread and of the process times differ by their resolution.
constexpr Moment kClockSlack = 100 * kTicksPerMs;

// The difference is read as signed: an arrival slightly before `start`, which the clock slack
// admits, shows as a small negative span.
std::string At(Moment at, Moment start) {
    std::string text(1, '+');
    text += Seconds(static_cast<std::int64_t>(at - start));
    return text;
}

} // namespace

Moment FromFileTime(const FILETIME& time) {
    return (static_cast<Moment>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string Seconds(std::int64_t span) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(span) / 1e7 << " s";
    return text.str();
}

Moment Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return FromFileTime(now);
}

// A send's duration is not known, only a window around it: from the latest earlier mark to the
// next arrival, or to the exit if nothing arrived later. A missing line is excused only if such a
// window, its own or an earlier one, could hold the whole bound. With a start at 0 s, a bound of 5
// s and arrivals at 1 s, none, 3 s, the windows are 3 s and 2 s, so the second line is Lost; with
// the last arrival at 7 s it is YieldedToBound.
std::vector<LineFate> FatesOfLines(Moment created, Moment exited, bool ended,
                                   const std::vector<std::optional<Moment>>& arrivals,
                                   std::chrono::milliseconds bound) {
    const Moment needed = static_cast<Moment>(bound.count()) * kTicksPerMs;
    std::vector<LineFate> fates;
    // Never reset: one send that may have hung also excuses later missing lines.
    bool mayHaveHung = false; // some send so far may have lasted the bound
    Moment before = created;  // the latest mark before the current send
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        std::optional<Moment> after;
        for (std::size_t j = i + 1; j < arrivals.size() && !after; ++j) {
            after = arrivals[j];
        }
        if (!after && ended) {
            after = exited;
        }
        // Marks in reverse order prove nothing about the duration, so they count as a possible
        // hang; testing this first keeps the subtraction from running backwards. The slack also
        // decides in favour of a hang.
        if (after && (*after < before || *after - before + kClockSlack >= needed)) {
            mayHaveHung = true;
        }
        if (arrivals[i]) {
            fates.push_back(LineFate::Arrived);
            // The maximum keeps the mark from moving back when an arrival is stamped before the
            // process's start.
            before = std::max(before, *arrivals[i]);
        } else {
            // Without a later arrival or an exit there is no end to the window, so a running
            // sender's missing last line is Lost even after a possible hang.
            fates.push_back(after && mayHaveHung ? LineFate::YieldedToBound : LineFate::Lost);
        }
    }
    return fates;
}

void ArrivalLog::Add(const std::wstring& text, DWORD processId) {
    // Stamped before waiting for the mutex, so that contention does not make the line look late.
    const Moment at = Now();
    const std::lock_guard lock(mutex_);
    arrivals_.push_back({text, processId, at});
}

// Returns a copy, so the caller can judge it while Add goes on.
std::vector<Arrival> ArrivalLog::All() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
}

void ArrivalLog::Clear() {
    const std::lock_guard lock(mutex_);
    arrivals_.clear();
}

SenderSpan SpanOfProcess(HANDLE process) {
    SenderSpan span;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        span.created = FromFileTime(created);
        span.exited = FromFileTime(exited);
    }
    // The zero timeout asks without waiting. The exit time of a running process is undefined, so
    // `exited` is used only where `ended` is set.
    span.ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    return span;
}

namespace {

// `sender`'s lines among `arrivals`; a line from before the sender's start came from an earlier
// process of the same id.
std::vector<Arrival> ArrivalsOf(const std::vector<Arrival>& arrivals, DWORD sender,
                                const SenderSpan& span, Repeats repeats = Repeats::Each) {
    std::vector<Arrival> sent;
    for (const Arrival& arrival : arrivals) {
        // With Repeats::Once, a line equal to the last one kept is dropped: A, A, B, A becomes A,
        // B, A.
        if ((sender == kAnySender || arrival.processId == sender) &&
            arrival.at + kClockSlack >= span.created &&
            !(repeats == Repeats::Once && !sent.empty() && sent.back().text == arrival.text)) {
            sent.push_back(arrival);
        }
    }
    return sent;
}

} // namespace

bool SendsMayHaveYielded(const std::vector<Arrival>& arrivals, DWORD sender,
                         const SenderSpan& span) {
    std::vector<std::optional<Moment>> marks;
    for (const Arrival& arrival : ArrivalsOf(arrivals, sender, span)) {
        marks.push_back(arrival.at);
    }
    // Stands for a further line that never came; its fate is the answer. It has no later arrival,
    // so the result is false while the sender still runs.
    marks.push_back(std::nullopt);
    return FatesOfLines(span.created, span.exited, span.ended, marks).back() ==
           LineFate::YieldedToBound;
}

std::vector<std::wstring> LinesOfSender(const std::vector<Arrival>& arrivals, DWORD sender,
                                        const SenderSpan& span) {
    std::vector<std::wstring> lines;
    for (const Arrival& arrival : ArrivalsOf(arrivals, sender, span)) {
        lines.push_back(arrival.text);
    }
    return lines;
}

::testing::AssertionResult SentLinesAre(const std::vector<Arrival>& arrivals, DWORD sender,
                                        const SenderSpan& span,
                                        const std::vector<std::wstring>& expected,
                                        const LineMatch& matches, Repeats repeats) {
    const std::vector<Arrival> sent = ArrivalsOf(arrivals, sender, span, repeats);
    // Each expected line in turn is the next line that arrived, or it is missing.
    std::vector<std::optional<Moment>> arrivedAt;
    // Advances only on a match, so a missing line leaves the same arrival for the next expected
    // one. Expecting A, B, C with A, C sent marks only B missing; with A, X, C sent, B and C are
    // both missing, and X and C are left over as unexpected.
    std::size_t next = 0;
    for (const std::wstring& line : expected) {
        const bool arrived = next < sent.size() &&
                             (matches ? matches(line, sent[next].text) : sent[next].text == line);
        arrivedAt.push_back(arrived ? std::optional<Moment>(sent[next++].at) : std::nullopt);
    }
    const std::vector<LineFate> fates =
        FatesOfLines(span.created, span.exited, span.ended, arrivedAt);
    const bool lost = std::count(fates.begin(), fates.end(), LineFate::Lost) > 0;
    const auto yielded = std::count(fates.begin(), fates.end(), LineFate::YieldedToBound);
    const bool unexpected = next < sent.size();

    std::ostringstream lines;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        lines << "\n  " << (arrivedAt[i] ? At(*arrivedAt[i], span.created) : "-") << " "
              << wren::Utf8(expected[i]) << ": "
              << (fates[i] == LineFate::Arrived ? "arrived"
                  : fates[i] == LineFate::YieldedToBound
                      ? "missing, yielded to the launcher's 5 s bound"
                      : "LOST, not by the launcher's bound (no "
                        "send before it can have lasted 5 s)");
    }
    for (std::size_t i = next; i < sent.size(); ++i) {
        lines << "\n  " << At(sent[i].at, span.created) << " " << wren::Utf8(sent[i].text)
              << ": ARRIVED, NOT EXPECTED here";
    }
    std::string ran = "still running";
    if (span.ended) {
        ran = "ran ";
        ran += Seconds(static_cast<std::int64_t>(span.exited - span.created));
    }
    // One lost or unexpected line fails the check. Yielded lines alone pass, but are printed and
    // recorded as a test property below, so that they stay visible in the results.
    if (lost || unexpected) {
        return ::testing::AssertionFailure()
               << "the lines of process " << sender << " (" << ran
               << "; times from its start) differ from the expected ones:" << lines.str();
    }
    if (yielded > 0) {
        std::cout << "[pipe] " << yielded << " line(s) of process " << sender
                  << " yielded to the launcher's 5 s bound on a send (" << ran
                  << "); the others arrived as expected:" << lines.str() << "\n";
        ::testing::Test::RecordProperty("yielded_to_launcher_bound", static_cast<int>(yielded));
    }
    return ::testing::AssertionSuccess();
}

} // namespace wrentest
