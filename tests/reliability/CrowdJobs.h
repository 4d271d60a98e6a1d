#pragma once
// Job objects for a crowd of launchers: one per launcher, all posting to one completion port.
// A launcher's client joins its launcher's job when it is created; a watcher thread opens every
// process that joins a job at once, so that the report can say what became of a client whose
// record is missing: never created, still running, or ended with which exit code (the sample
// client ends with 0 once its record is written, else with the error that stopped it).

#include "wren/Handles.h"

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

class CrowdJobs {
  public:
    CrowdJobs();
    ~CrowdJobs();
    CrowdJobs(const CrowdJobs&) = delete;
    CrowdJobs& operator=(const CrowdJobs&) = delete;

    // Puts a launcher (created suspended) into a job of its own and returns that job's index;
    // a launcher whose job could not be made is judged without it.
    std::size_t Add(HANDLE launcher);
    // What the job of launcher `index` saw, for the report.
    std::string Describe(std::size_t index) const;

  private:
    // A process that joined a job besides its launcher.
    struct Child {
        DWORD id = 0;
        wren::UniqueHandle process; // none when it ended before the watcher could open it
        bool exitPosted = false;
        bool abnormalExit = false;
    };
    struct Job {
        wren::UniqueHandle job;
        DWORD launcherId = 0;
        std::vector<Child> children;
    };

    void Watch();
    Child* FindChild(std::size_t index, DWORD id);

    wren::UniqueHandle port_;
    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
    std::thread watcher_;
};

} // namespace reliability
