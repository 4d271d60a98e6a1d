/*
 * Opens a file so that others are refused, either at their open or at their read, and probes once
 * whether this system enforces the second. The returned handle is the hold: closing it frees the
 * file. The probe goes through HoldLocked, so its answer covers the same lock that the tests take.
 */
#include "HeldFile.h"

#include <windows.h>

namespace wrentest {

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
} // namespace

wren::UniqueHandle HoldWithoutSharing(const std::wstring& path) {
    return wren::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

wren::UniqueHandle HoldLocked(const std::wstring& path) {
    wren::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Zeroed, it starts the lock at offset 0; MAXDWORD in both halves of the length reaches past
    // the end of the file.
    OVERLAPPED whole{};
    if (file && !LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                            MAXDWORD, MAXDWORD, &whole)) {
        // A file that could not be locked is never returned as held.
        file.reset();
    }
    return file;
}

bool LocksRefuseReads() {
    static const bool refused = [] {
        wchar_t folder[MAX_PATH + 1] = {};
        wchar_t path[MAX_PATH + 1] = {};
        if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
            GetTempFileNameW(folder, L"lck", 0, path) == 0) {
            return false;
        }
        bool result = false;
        {
            const wren::UniqueHandle writer(CreateFileW(path, GENERIC_WRITE, kShareAll, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                        nullptr));
            DWORD written = 0;
            WriteFile(writer.get(), "locked", 6, &written, nullptr);
        }
        {
            const wren::UniqueHandle locked = HoldLocked(path);
            // The lock does not stop reads through its own handle, so the probe needs a second
            // one.
            const wren::UniqueHandle reader(CreateFileW(path, GENERIC_READ, kShareAll, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                        nullptr));
            char bytes[8];
            DWORD read = 0;
            // GetLastError must follow the failed ReadFile directly. A failed lock or open gives
            // false.
            result = locked && reader &&
                     !ReadFile(reader.get(), bytes, sizeof(bytes), &read, nullptr) &&
                     GetLastError() == ERROR_LOCK_VIOLATION;
        }
        DeleteFileW(path);
        return result;
    }();
    return refused;
}

} // namespace wrentest
