#include "wren/ProcessStart.h"

namespace wren {

bool StartProcessRetrying(const std::function<bool()>& create,
                          const std::function<void(DWORD)>& pause) {
    for (int attempt = 1;; ++attempt) {
        if (create()) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kProcessStartAttempts) {
            return false;
        }
        pause(kProcessStartPauseMs);
        SetLastError(error); // whatever the pause did, a failure reports the start's own error
    }
}

} // namespace wren
