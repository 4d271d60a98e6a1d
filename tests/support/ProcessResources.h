#pragma once
// What the test's own process holds: its handles and its threads, to show that an operation
// leaves nothing behind (or, taken while it runs, that it started no thread).

#include "wren/Handles.h"

#include <windows.h>
#include <tlhelp32.h>

#include <ostream>
#include <vector>

namespace wrentest {

struct ProcessResources {
    DWORD handles = 0;
    int threads = 0;
    bool operator==(const ProcessResources&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
    return out << r.handles << " handles, " << r.threads << " threads";
}

// The process's open handles as the system's handle table lists them
// (SystemExtendedHandleInformation); 0 when the table cannot be read.
inline DWORD HandlesInSystemTable() {
    struct Entry {
        void* object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG access;
        USHORT creatorBackTrace;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    struct Table {
        ULONG_PTR count;
        ULONG_PTR reserved;
        Entry entries[1];
    };
    using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kExtendedHandleInformation = 64;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<char> buffer(1 << 16);
    LONG status = kLengthMismatch;
    while (query != nullptr && status == kLengthMismatch && buffer.size() < (1u << 28)) {
        buffer.resize(buffer.size() * 2);
        status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                       nullptr);
    }
    if (status != 0) {
        return 0;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    DWORD handles = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        handles += table->entries[i].processId == GetCurrentProcessId() ? 1 : 0;
    }
    return handles;
}

// The threads of a process, from a snapshot of the system's threads; 0 when none can be taken.
inline int ThreadsOfProcess(DWORD processId) {
    const wren::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int threads = 0;
    for (BOOL more = snapshot && Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        threads += entry.th32OwnerProcessID == processId ? 1 : 0;
    }
    return threads;
}

// A count that fails shows as 0 handles or 0 threads, which no living process has. Wine 8's
// GetProcessHandleCount answers 0 (a stub); its system handle table lists the handles all the
// same.
inline ProcessResources CurrentProcessResources() {
    ProcessResources resources;
    if (!GetProcessHandleCount(GetCurrentProcess(), &resources.handles) || resources.handles == 0) {
        resources.handles = HandlesInSystemTable();
    }
    resources.threads = ThreadsOfProcess(GetCurrentProcessId());
    return resources;
}

} // namespace wrentest
