#include "wren/ProcessStart.h"

namespace wren {

bool StartProcessRetrying(const std::function<bool()>& create,
                          const std::function<void(DWORD)>& pause) {
    for (int attempt = 1;; ++attempt) {
        if (create()) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kProcessStartAttempts) {
            return false;
        }
        pause(kProcessStartPauseMs);
    }
}

} // namespace wren
