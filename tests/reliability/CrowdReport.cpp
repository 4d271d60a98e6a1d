#include "CrowdReport.h"

#include "Crash.h"

#include "wren/Utf8.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>

namespace reliability {

namespace {

constexpr Moment kTicksPerMs = 10'000;
// The clocks of the pipe server's thread and of the process times differ by their resolution.
constexpr Moment kClockSlack = 100 * kTicksPerMs;

struct ProcessTimes {
    Moment created = 0, exited = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

ProcessTimes TimesOf(HANDLE process) {
    ProcessTimes times;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        times.created = FromFileTime(created);
        times.exited = FromFileTime(exited);
    }
    times.ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    GetExitCodeProcess(process, &times.exitCode);
    return times;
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

std::vector<LineFate> FatesOfLines(Moment created, Moment exited, bool ended,
                                   const std::vector<std::optional<Moment>>& arrivals,
                                   std::chrono::milliseconds bound) {
    const Moment needed = static_cast<Moment>(bound.count()) * kTicksPerMs;
    std::vector<LineFate> fates;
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
        if (after && (*after < before || *after - before + kClockSlack >= needed)) {
            mayHaveHung = true;
        }
        if (arrivals[i]) {
            fates.push_back(LineFate::Arrived);
            before = std::max(before, *arrivals[i]);
        } else {
            fates.push_back(after && mayHaveHung ? LineFate::YieldedToBound : LineFate::Lost);
        }
    }
    return fates;
}

void ArrivalLog::Add(const std::wstring& text, DWORD processId) {
    const Moment at = Now();
    const std::lock_guard lock(mutex_);
    arrivals_.push_back({text, processId, at});
}

std::vector<Arrival> ArrivalLog::All() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
}

void ArrivalLog::Clear() {
    const std::lock_guard lock(mutex_);
    arrivals_.clear();
}

CrowdVerdict JudgeCrowd(const std::vector<CrowdLauncher>& crowd,
                        const std::vector<Arrival>& arrivals) {
    CrowdVerdict verdict;
    std::ostringstream report;
    for (const CrowdLauncher& launcher : crowd) {
        const DWORD id = GetProcessId(launcher.process);
        const ProcessTimes times = TimesOf(launcher.process);
        // When each expected line arrived from this launcher, if it did.
        std::vector<std::optional<Moment>> arrived;
        for (const std::wstring& line : launcher.expected) {
            const auto found =
                std::find_if(arrivals.begin(), arrivals.end(),
                             [&](const Arrival& a) { return a.processId == id && a.text == line; });
            arrived.push_back(found == arrivals.end() ? std::nullopt
                                                      : std::optional<Moment>(found->at));
        }
        const std::vector<LineFate> fates =
            FatesOfLines(times.created, times.exited, times.ended, arrived);
        std::ostringstream lines;
        bool missing = !launcher.recorded;
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            lines << "\n      +"
                  << (arrived[i] ? Seconds(static_cast<std::int64_t>(*arrived[i] - times.created))
                                 : "-")
                  << " " << wren::Utf8(launcher.expected[i]) << ": ";
            const auto copies =
                std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) {
                    return a.processId == id && a.text == launcher.expected[i];
                });
            if (copies > 1) {
                ++verdict.lost; // a line that arrives twice is as wrong as one that never does
                missing = true;
                lines << "ARRIVED " << copies << " TIMES";
            } else if (fates[i] == LineFate::Arrived) {
                lines << "arrived";
            } else if (fates[i] == LineFate::YieldedToBound) {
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
            if (arrival.processId == id &&
                std::find(launcher.expected.begin(), launcher.expected.end(), arrival.text) ==
                    launcher.expected.end()) {
                lines << "\n      +"
                      << Seconds(static_cast<std::int64_t>(arrival.at - times.created)) << " "
                      << wren::Utf8(arrival.text) << ": arrived, not expected";
            }
        }
        verdict.lostStarts += launcher.recorded ? 0 : 1;
        if (missing) {
            report << "  launcher " << wren::Utf8(launcher.name) << " (process " << id << "): "
                   << (times.ended
                           ? "ended with exit code " + wrentest::ExitCodeText(times.exitCode)
                           : std::string("still running"))
                   << ", ran "
                   << (times.ended
                           ? Seconds(static_cast<std::int64_t>(times.exited - times.created))
                           : "-")
                   << " (line times from its start)"
                   << "; client record " << (launcher.recorded ? "there" : "MISSING") << "; "
                   << (launcher.processes.empty() ? "no job" : launcher.processes)
                   << "; its lines:" << lines.str() << "\n";
        }
    }
    if (!report.str().empty()) {
        report << "  lines at the pipe (process: text):\n";
        Moment start = arrivals.front().at;
        for (const Arrival& arrival : arrivals) {
            start = std::min(start, arrival.at);
        }
        for (const Arrival& arrival : arrivals) {
            report << "    +" << Seconds(static_cast<std::int64_t>(arrival.at - start)) << " "
                   << arrival.processId << ": " << wren::Utf8(arrival.text) << "\n";
        }
    }
    verdict.report = report.str();
    return verdict;
}

} // namespace reliability
