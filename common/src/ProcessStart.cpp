/*
 * Repeats a failing call while its last error is the one named as transient, pausing between
 * tries.
 */
#include "wren/ProcessStart.h"

namespace wren {

bool CallRetrying(DWORD transientError, int attempts, DWORD pauseMs,
                  const std::function<bool()>& call, const std::function<void(DWORD)>& pause) {
    for (int attempt = 1;; ++attempt) {
        if (call()) {
            return true;
        }
        // Checked before the pause, so the last failure returns at once: five attempts pause at
        // most four times, 2000 ms.
        if (GetLastError() != transientError || attempt >= attempts) {
            return false;
        }
        pause(pauseMs);
    }
}

bool StartProcessRetrying(const std::function<bool()>& create,
                          const std::function<void(DWORD)>& pause) {
    return CallRetrying(ERROR_INTERNAL_ERROR, kProcessStartAttempts, kProcessStartPauseMs, create,
                        pause);
}

} // namespace wren
