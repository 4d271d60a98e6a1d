#pragma once
// Names that follow the build's bitness, as the launcher and the installer use them, so that one
// test source runs against both builds (64-bit under the host's Wine, 32-bit in the emulated
// 32-bit machine).

#include <string>

namespace wrentest {

inline const std::wstring kBitness = sizeof(void*) == 8 ? L"64" : L"32";
inline const std::wstring kClientExe = L"Wrenmail" + kBitness + L".exe";
inline const std::wstring kLauncherConfig = L"config" + kBitness + L".xml";
inline const std::wstring kInstallConfig = L"Install_config" + kBitness + L".xml";
inline const std::wstring kAppUserModelId = L"com.norrow.wrenmail" + kBitness;

} // namespace wrentest
