#pragma once
// Starting a process when the system fails the start for an internal reason.

#include <windows.h>

#include <functional>

namespace wren {

// Calls `call` (one system call, returning whether it succeeded) and, while it fails with
// `transientError`, pauses `pauseMs` and calls it again, up to `attempts` calls in all. Returns
// whether a call succeeded; on failure the last error is that of the last try. `pause` stands in
// for Sleep in tests.
bool CallRetrying(DWORD transientError, int attempts, DWORD pauseMs,
                  const std::function<bool()>& call,
                  const std::function<void(DWORD)>& pause = Sleep);

// How often a start is tried in all, and the pause between two tries.
inline constexpr int kProcessStartAttempts = 5;
inline constexpr DWORD kProcessStartPauseMs = 500;

// Calls `create` (one CreateProcessW call, returning whether it started the process) and, while
// it fails with ERROR_INTERNAL_ERROR, pauses and calls it again, up to kProcessStartAttempts
// calls. Wine fails a start that way on a busy machine when the new process ends during its own
// start-up, before any code of the program has run, so nothing was started and a second try is
// safe. Any other failure is returned at once. Returns whether a process was started; on failure
// the last error is that of the last try. `pause` stands in for Sleep in tests.
bool StartProcessRetrying(const std::function<bool()>& create,
                          const std::function<void(DWORD)>& pause = Sleep);

} // namespace wren
