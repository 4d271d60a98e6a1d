#pragma once
// The address space reserved for the stack that the calling code runs on, a thread's or a
// fiber's: from the stack's lowest possible address to its top, as the system set it up.

#include <windows.h>

#include <cstddef>

namespace wrentest {

// 0 when the system cannot tell (no GetCurrentThreadStackLimits before Windows 8).
inline std::size_t CurrentStackReserve() {
    using LimitsFn = void(WINAPI*)(PULONG_PTR low, PULONG_PTR high);
    static const auto limits = reinterpret_cast<LimitsFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
    if (limits == nullptr) {
        return 0;
    }
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    limits(&low, &high);
    return static_cast<std::size_t>(high - low);
}

} // namespace wrentest
