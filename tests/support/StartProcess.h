#pragma once
// How the tests start the programs they exercise.

#include <windows.h>

#include <string>

namespace wrentest {

// CreateProcessW without handle inheritance. Wine now and then fails a start with
// ERROR_INTERNAL_ERROR while its desktop process is still starting (seen under heavy load): that
// is the test's own start, not the behaviour under test, so such a start is tried again a few
// times. Any other failure is returned at once, with the last error set.
bool StartProcess(const wchar_t* applicationName, std::wstring commandLine, DWORD flags,
                  const wchar_t* currentFolder, PROCESS_INFORMATION& info);

} // namespace wrentest
