// Test step: reads or sets the Windows wheel-scroll setting (lines per notch) of the Wine prefix
// it runs in, so tests outside Wine can decide what the host's probe sees.
//   wheel-setting get       prints the current value
//   wheel-setting set N     stores N (4294967295: one page per notch), prints the old value
#include "WheelSettingStep.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const auto old = wheeltest::ReadWheelSetting();
    if (!old) {
        std::fprintf(stderr, "reading the wheel setting failed: %lu\n", GetLastError());
        return 1;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"get") == 0) {
        std::printf("%u\n", *old);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"set") == 0) {
        const auto value = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10));
        if (!wheeltest::StoreWheelSetting(value)) {
            std::fprintf(stderr, "setting the wheel setting to %u failed\n", value);
            return 1;
        }
        std::printf("%u\n", *old);
        return 0;
    }
    std::fprintf(stderr, "usage: wheel-setting get | set N\n");
    return 2;
}
