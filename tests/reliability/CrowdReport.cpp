/*
 * Compares what a crowd of launchers should have sent with what reached the pipe, and counts and
 * describes the differences. For each launcher JudgeCrowd() picks out its arrivals by process id,
 * has FatesOfLines() judge the whole sequence against the process's start and end, and adds the
 * outcome to the verdict. A launcher's details are built up as it is judged but enter the report
 * only if something about it is missing or doubled. A crowd with nothing amiss therefore leaves
 * the report empty.
 */
#include "CrowdReport.h"

#include "Crash.h"

#include "wren/Utf8.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>

namespace reliability {

namespace {

struct ProcessTimes {
    wrentest::SenderSpan span;
    // Keeps this value when the exit code cannot be read; the report prints the code only for a
    // process known to have ended.
    DWORD exitCode = STILL_ACTIVE;
};

ProcessTimes TimesOf(HANDLE process) {
    ProcessTimes times{wrentest::SpanOfProcess(process)};
    GetExitCodeProcess(process, &times.exitCode);
    return times;
}

} // namespace

CrowdVerdict JudgeCrowd(const std::vector<CrowdLauncher>& crowd,
                        const std::vector<Arrival>& arrivals) {
    CrowdVerdict verdict;
    std::ostringstream report;
    for (const CrowdLauncher& launcher : crowd) {
        // Process ids tie arrivals to launchers, so the caller must keep the process handle open
        // until this returns: an id can be reused once the last handle to an ended process is
        // closed.
        const DWORD id = GetProcessId(launcher.process);
        const ProcessTimes times = TimesOf(launcher.process);
        // When each expected line arrived from this launcher, if it did.
        std::vector<std::optional<Moment>> arrived;
        for (const std::wstring& line : launcher.expected) {
            // Takes the first match only; a second copy of the same line shows up in the count
            // further down.
            const auto found =
                std::find_if(arrivals.begin(), arrivals.end(),
                             [&](const Arrival& a) { return a.processId == id && a.text == line; });
            arrived.push_back(found == arrivals.end() ? std::nullopt
                                                      : std::optional<Moment>(found->at));
        }
        // All lines are judged together, because a gap can only be explained by the marks around
        // it. With arrivals at 0.5 s and 1.0 s, a missing line between them is lost; with 0.5 s
        // and 6.0 s, a send may have lasted the 5 s bound, so it counts as yielded. The result
        // runs parallel to the expected lines.
        const std::vector<wrentest::LineFate> fates = wrentest::FatesOfLines(
            times.span.created, times.span.exited, times.span.ended, arrived);
        std::ostringstream lines;
        // Starts from the client record, so a launcher whose lines all arrived is still reported
        // when its client left none.
        bool missing = !launcher.recorded;
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            lines << "\n      +"
                  << (arrived[i]
                          ? Seconds(static_cast<std::int64_t>(*arrived[i] - times.span.created))
                          : "-")
                  << " " << wren::Utf8(launcher.expected[i]) << ": ";
            const auto copies =
                std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) {
                    return a.processId == id && a.text == launcher.expected[i];
                });
            // Tested before the fate, since a doubled line has also arrived and would otherwise
            // pass as good. It adds one to the count however many copies there are: three copies
            // still add 1.
            if (copies > 1) {
                ++verdict.lost; // a line that arrives twice is as wrong as one that never does
                missing = true;
                lines << "ARRIVED " << copies << " TIMES";
            } else if (fates[i] == wrentest::LineFate::Arrived) {
                lines << "arrived";
            } else if (fates[i] == wrentest::LineFate::YieldedToBound) {
                // Puts the launcher into the report without making the verdict faulty, so a report
                // with text in it does not by itself mean a failure.
                ++verdict.yieldedToBound;
                missing = true;
                lines << "MISSING, yielded to the launcher's 5 s bound";
            } else {
                ++verdict.lost;
                missing = true;
                lines
                    << "LOST, not by the launcher's bound (no send before it can have lasted 5 s)";
            }
        }
        // Lines it sent besides those expected (an error line, say) tell why a start is missing.
        for (const Arrival& arrival : arrivals) {
            // Such lines are noted but do not set `missing`: they are printed only if the launcher
            // is reported for another reason.
            if (arrival.processId == id &&
                std::find(launcher.expected.begin(), launcher.expected.end(), arrival.text) ==
                    launcher.expected.end()) {
                lines << "\n      +"
                      << Seconds(static_cast<std::int64_t>(arrival.at - times.span.created)) << " "
                      << wren::Utf8(arrival.text) << ": arrived, not expected";
            }
        }
        // Counted apart from lost lines, so one launcher can add to both.
        verdict.lostStarts += launcher.recorded ? 0 : 1;
        if (missing) {
            report << "  launcher " << wren::Utf8(launcher.name) << " (process " << id << "): "
                   << (times.span.ended
                           ? "ended with exit code " + wrentest::ExitCodeText(times.exitCode)
                           : std::string("still running"))
                   << ", ran "
                   << (times.span.ended ? Seconds(static_cast<std::int64_t>(times.span.exited -
                                                                            times.span.created))
                                        : "-")
                   << " (line times from its start)"
                   << "; client record " << (launcher.recorded ? "there" : "MISSING") << "; "
                   << (launcher.processes.empty() ? "no job" : launcher.processes)
                   << "; its lines:" << lines.str() << "\n";
        }
    }
    // The full list of arrivals is added once, after the launchers, and only when at least one of
    // them was reported.
    if (!report.str().empty()) {
        report << "  lines at the pipe (process: text):\n";
        Moment start = arrivals.front().at;
        for (const Arrival& arrival : arrivals) {
            start = std::min(start, arrival.at);
        }
        // Times here run from the earliest arrival of the whole crowd, not from a launcher's start
        // as above, so that lines of different launchers can be set side by side.
        for (const Arrival& arrival : arrivals) {
            report << "    +" << Seconds(static_cast<std::int64_t>(arrival.at - start)) << " "
                   << arrival.processId << ": " << wren::Utf8(arrival.text) << "\n";
        }
    }
    verdict.report = report.str();
    return verdict;
}

} // namespace reliability
