/*
 * Makes each attempt at CreateProcessW a callback that tells wren::StartProcessRetrying whether it
 * succeeded.
 */
#include "StartProcess.h"

#include "wren/ProcessStart.h"

namespace wrentest {

bool StartProcess(const wchar_t* applicationName, std::wstring commandLine, DWORD flags,
                  const wchar_t* currentFolder, PROCESS_INFORMATION& info) {
    return wren::StartProcessRetrying([&] {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write to the command line's buffer, so it gets this function's own
        // copy.
        return CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE, flags,
                              nullptr, currentFolder, &startup, &info) != FALSE;
    });
}

} // namespace wrentest
