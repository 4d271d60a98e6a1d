#include "StartProcess.h"

namespace wrentest {

bool StartProcess(const wchar_t* applicationName, std::wstring commandLine, DWORD flags,
                  const wchar_t* currentFolder, PROCESS_INFORMATION& info) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE, flags,
                           nullptr, currentFolder, &startup, &info)) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
            return false;
        }
        Sleep(500);
    }
}

} // namespace wrentest
