#pragma once
// The host's entry: reads the switches, sets up the application object and runs the child.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// Runs the host for `commandLine` (the whole command line, program first). Always returns 0.
int RunWrenhost(HINSTANCE instance, std::wstring_view commandLine) noexcept;

// The value of the first switch `name` on the command line the entry runs with; empty when
// there is none.
std::wstring GetSwitchValue(std::wstring_view name);

// The same, with nothing when there is none (for a switch whose empty value means something).
std::optional<std::wstring> GetSwitch(std::wstring_view name);

// Applies "wm-cef-dir" to GlobalCEFApp.
void ConfigureEngineDirectories();

// The folder of the host executable, without a trailing back-slash.
std::wstring ExecutableFolder();
