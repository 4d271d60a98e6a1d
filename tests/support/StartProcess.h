#pragma once
// How the tests start the programs they exercise.

#include <windows.h>

#include <string>

namespace wrentest {

// CreateProcessW without handle inheritance, tried again as the launcher tries its client's start
// when the system fails it with ERROR_INTERNAL_ERROR (wren::StartProcessRetrying). Any other
// failure is returned at once, with the last error set.
bool StartProcess(const wchar_t* applicationName, std::wstring commandLine, DWORD flags,
                  const wchar_t* currentFolder, PROCESS_INFORMATION& info);

} // namespace wrentest
