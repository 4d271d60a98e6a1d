#include "fLauncher.h"

// Placeholder until the version records land.
std::wstring TLauncherForm::GetHomePath() { return {}; }
std::wstring TLauncherForm::GetWrenmailInstallDir() { return GetHomePath() + L"\\Wrenmail"; }
std::wstring TLauncherForm::GetLauncherConfigFilePath() { return {}; }
std::wstring TLauncherForm::GetInstallConfigFilePath() { return {}; }
void TLauncherForm::GetVersionFromConfig(const std::wstring&, std::wstring&, std::wstring&) {}
void TLauncherForm::CreateNewConfig(const std::wstring&, const std::wstring&, const std::wstring&) {}
void TLauncherForm::WriteVersionToConfig(const std::wstring&, const std::wstring&,
                                         const std::wstring&) {}
void TLauncherForm::WriteVersionToConfigInternal(const std::wstring&, const std::wstring&,
                                                 const std::wstring&) {}
std::wstring TLauncherForm::GetExePath() { return {}; }
