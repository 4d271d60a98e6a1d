#pragma once
// The host's entry: reads the switches, sets up the application object and runs the child.

#include <windows.h>

#include <string>
#include <string_view>

// Runs the host for `commandLine` (the whole command line, program first). Always returns 0.
int RunWrenhost(HINSTANCE instance, std::wstring_view commandLine) noexcept;

// The value of the first switch `name` on the command line the entry runs with; empty when
// there is none.
std::wstring GetSwitchValue(std::wstring_view name);

// Applies "wm-cef-dir" to GlobalCEFApp.
void ConfigureEngineDirectories();

// The folder of the host executable, without a trailing back-slash.
std::wstring ExecutableFolder();
