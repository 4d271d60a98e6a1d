// A stand-in for the client that the launcher starts: it records the command line it received
// (GetCommandLineW, as UTF-8, one line per start, appended) and may stay running a while so that
// the launcher's wait can be seen.
//
//   WREN_SAMPLE_CLIENT_RECORD  file to append to (default: "commandline.txt" next to the program)
//   WREN_SAMPLE_CLIENT_EVENT   stay running until this named event is set (at most 2 minutes)
//   WREN_SAMPLE_CLIENT_STAY_MS stay running this many milliseconds
//
// Exit code: 0 once the record is written; otherwise the system error of the last failed try
// to write it, so that whoever watches the process can tell why a record is missing.

#include "wren/Utf8.h"
#include "wren/Handles.h"

#include <windows.h>

#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    return length > 0 && length < ARRAYSIZE(buffer) ? std::wstring(buffer, length) : std::wstring();
}

std::wstring DefaultRecordPath() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, ARRAYSIZE(buffer));
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"commandline.txt";
}

// Appends one record; clients that start together take turns (the file is opened unshared).
// A crowd of twenty on a loaded machine can take seconds to get through, so a client waits up
// to a minute for its turn rather than lose its record. Returns 0 when the record is written,
// else the error of the last try.
DWORD AppendRecord(const std::wstring& path, const std::string& record) {
    DWORD error = ERROR_SHARING_VIOLATION;
    for (int attempt = 0; attempt < 6000; ++attempt) {
        const wren::UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            DWORD written = 0;
            if (!WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written,
                           nullptr)) {
                return GetLastError();
            }
            return written == record.size() ? 0 : ERROR_WRITE_FAULT;
        }
        error = GetLastError();
        Sleep(10);
    }
    return error;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring recordPath = Environment(L"WREN_SAMPLE_CLIENT_RECORD");
    if (recordPath.empty()) {
        recordPath = DefaultRecordPath();
    }
    const DWORD recorded = AppendRecord(recordPath, wren::Utf8(GetCommandLineW()) + "\n");

    const std::wstring eventName = Environment(L"WREN_SAMPLE_CLIENT_EVENT");
    if (!eventName.empty()) {
        const wren::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        if (event) {
            WaitForSingleObject(event.get(), 120000);
        }
    }
    const std::wstring stay = Environment(L"WREN_SAMPLE_CLIENT_STAY_MS");
    if (!stay.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(stay.c_str(), nullptr, 10)));
    }
    return static_cast<int>(recorded);
}
