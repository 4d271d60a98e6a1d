#include "WheelSettingStep.h"

#include <climits>
#include <string>

namespace wheeltest {
namespace {

// Wine 8 writes a value above INT_MAX into the registry as unsigned text but a new process reads
// it back clamped to INT_MAX (the writing process keeps its own cached copy), so page scrolling
// (0xFFFFFFFF) would read as 2147483647 in the host. Wine reads the signed text "-1" as
// 0xFFFFFFFF, which is what Windows itself reports for page scrolling; Windows reads it alike.
bool StoreSignedRegistryText(UINT value) {
    const std::wstring text = std::to_wstring(static_cast<int>(value));
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"WheelScrollLines",
                           REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS;
}

} // namespace

std::optional<UINT> ReadWheelSetting() {
    UINT value = 0;
    if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &value, 0)) {
        return std::nullopt;
    }
    return value;
}

bool StoreWheelSetting(UINT value) {
    if (!SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, value, nullptr, SPIF_UPDATEINIFILE)) {
        return false;
    }
    if (value > static_cast<UINT>(INT_MAX) && !StoreSignedRegistryText(value)) {
        return false;
    }
    return ReadWheelSetting() == value;
}

ScopedWheelSetting::ScopedWheelSetting(UINT value) : FOld(ReadWheelSetting()) {
    FOk = FOld.has_value() && StoreWheelSetting(value);
}

ScopedWheelSetting::~ScopedWheelSetting() {
    if (FOld) {
        StoreWheelSetting(*FOld);
    }
}

} // namespace wheeltest
