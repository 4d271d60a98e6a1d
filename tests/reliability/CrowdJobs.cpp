/*
 * Follows what becomes of the processes each launcher starts, through one job object per launcher
 * and a completion port they share. Add() ties a new job to the port and then puts the launcher
 * into it; from then on the system posts joins and exits to the port. The watcher thread in
 * Watch() takes them off one by one and keeps them, with open process handles, in the job's child
 * list. Describe() turns that list and the job's own accounting into text. The job list is shared
 * between the watcher and the callers, so each use of it holds the mutex.
 */
#include "CrowdJobs.h"

#include "CrowdReport.h"
#include "Crash.h"

#include <sstream>

namespace reliability {

namespace {

constexpr ULONG_PTR kStopKey = 0; // job i posts with key i + 1

} // namespace

// The thread may run Watch() before this constructor returns. That works because watcher_ is
// declared last: the port, the mutex and the job list are already built when it starts.
CrowdJobs::CrowdJobs()
    : port_(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)),
      watcher_([this] { Watch(); }) {}

// The join has to come before the members go, since Watch() uses them. Without a port there is
// nothing to post to, but Watch() has then returned by itself and the join still succeeds.
CrowdJobs::~CrowdJobs() {
    if (port_) {
        PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr);
    }
    watcher_.join();
}

std::size_t CrowdJobs::Add(HANDLE launcher) {
    const std::lock_guard lock(mutex_);
    const std::size_t index = jobs_.size();
    // The lock is held to the end of the function, so a message from this job waits in Watch()
    // until launcherId and the job handle are set.
    Job& entry = jobs_.emplace_back();
    entry.launcherId = GetProcessId(launcher);
    entry.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (entry.job && port_) {
        // The association is made before the launcher is assigned, so that no join goes unseen.
        // Job 0 posts with key 1 and job 4 with key 5, which leaves 0 free as the stop key.
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{reinterpret_cast<void*>(index + 1),
                                                        port_.get()};
        SetInformationJobObject(entry.job.get(), JobObjectAssociateCompletionPortInformation,
                                &association, sizeof(association));
    }
    // On failure only the handle is dropped. The entry stays, so the indexes of other launchers
    // and the keys derived from them keep their meaning, and Describe() answers "no job" for this
    // one.
    if (!entry.job || !AssignProcessToJobObject(entry.job.get(), launcher)) {
        entry.job.reset();
    }
    return index;
}

void CrowdJobs::Watch() {
    if (!port_) {
        return;
    }
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = kStopKey;
        LPOVERLAPPED data = nullptr;
        // A false return with data set is still a message taken from the port, so only a false
        // return without data ends the loop.
        if (!GetQueuedCompletionStatus(port_.get(), &message, &key, &data, INFINITE) &&
            data == nullptr) {
            return; // the port itself failed
        }
        if (key == kStopKey) {
            return;
        }
        // Job messages carry the process id in place of the overlapped structure.
        const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
        const std::size_t index = key - 1;
        const std::lock_guard lock(mutex_);
        if (index >= jobs_.size()) {
            continue;
        }
        // The launcher's own joining is posted too; it is skipped here so that the list holds only
        // what the launcher started.
        if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != jobs_[index].launcherId) {
            jobs_[index].children.push_back(
                {id,
                 wren::UniqueHandle(
                     OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id)),
                 false, false});
        } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
                   message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
            // The launcher's own exit finds no child and is ignored.
            if (Child* child = FindChild(index, id)) {
                child->exitPosted = true;
                child->abnormalExit = message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
            }
        }
    }
}

// The caller must hold mutex_, and the pointer is good only until the child list next grows.
CrowdJobs::Child* CrowdJobs::FindChild(std::size_t index, DWORD id) {
    for (Child& child : jobs_[index].children) {
        if (child.id == id) {
            return &child;
        }
    }
    return nullptr;
}

std::string CrowdJobs::Describe(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    if (index >= jobs_.size() || !jobs_[index].job) {
        return "no job";
    }
    const Job& entry = jobs_[index];
    std::ostringstream text;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(entry.job.get(), JobObjectBasicAccountingInformation, &accounting,
                                  sizeof(accounting), nullptr)) {
        // The total counts the launcher itself, so 1 means that no client was ever created.
        text << accounting.TotalProcesses << " process(es) ever in its job, "
             << accounting.ActiveProcesses << " still running (a created client makes 2)";
    } else {
        text << "job not readable (error " << GetLastError() << ")";
    }
    if (entry.children.empty()) {
        text << "; no client process joined it";
    }
    for (const Child& child : entry.children) {
        text << "; client process " << child.id << ": ";
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!child.process) {
            text << "ended before it could be opened";
        } else if (WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
            text << "still running";
        } else if (DWORD code = 0; GetExitCodeProcess(child.process.get(), &code)) {
            text << "ended with exit code " << wrentest::ExitCodeText(code);
            // A process that ended during its own start-up has no times of its own.
            if (GetProcessTimes(child.process.get(), &created, &exited, &kernel, &user) &&
                FromFileTime(created) != 0 && FromFileTime(exited) >= FromFileTime(created)) {
                text << " after "
                     << Seconds(
                            static_cast<std::int64_t>(FromFileTime(exited) - FromFileTime(created)))
                     << ", "
                     << Seconds(
                            static_cast<std::int64_t>(FromFileTime(kernel) + FromFileTime(user)))
                     << " of processor time";
            } else {
                text << ", its run times not known";
            }
        } else {
            text << "ended, not readable (error " << GetLastError() << ")";
        }
        if (child.exitPosted) {
            text << (child.abnormalExit ? " (abnormal exit posted)" : " (exit posted)");
        }
    }
    return text.str();
}

} // namespace reliability
