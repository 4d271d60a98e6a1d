#pragma once
// Reads and sets the Windows wheel-scroll setting (lines per notch) of the machine the test runs
// on: a Wine prefix here. Used by the test step program and by the native tests.

#include <windows.h>

#include <optional>

namespace wheeltest {

// The setting as SystemParametersInfoW reports it, or nothing when the query fails.
std::optional<UINT> ReadWheelSetting();

// Stores `value` with SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, value, 0,
// SPIF_UPDATEINIFILE) and checks that a query gives it back; false when it cannot be made so.
bool StoreWheelSetting(UINT value);

// Stores a value for the life of the object and puts the old one back afterwards.
class ScopedWheelSetting {
  public:
    explicit ScopedWheelSetting(UINT value);
    ~ScopedWheelSetting();
    ScopedWheelSetting(const ScopedWheelSetting&) = delete;
    ScopedWheelSetting& operator=(const ScopedWheelSetting&) = delete;
    bool ok() const { return FOk; }

  private:
    std::optional<UINT> FOld;
    bool FOk = false;
};

} // namespace wheeltest
