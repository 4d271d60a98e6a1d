#pragma once
// The one way this code base reaches system DLLs beyond its static imports: the process's DLL
// search is limited to the system folder as the first thing a program does, and every other
// system function is bound at run time from a DLL in the system folder only. A DLL of a system
// name planted beside a program (or in the current folder, or on the PATH) is then never loaded.

#include <windows.h>

namespace wren {

// Limits the search of every later DLL load of the process (the loads of system DLLs on behalf
// of the program included) to the system folder. Call it before anything else runs: in a
// program's own entry point, ahead of the C runtime's start-up. Uses only kernel32, which every
// process has loaded. False on a system without SetDefaultDllDirectories (Windows 7 without
// update KB2533623); the current folder is then at least taken out of the search.
bool LimitDllSearchToSystemFolder();

// `functionName` from the system DLL `dllName` (a bare file name such as L"crypt32.dll"),
// loaded from the system folder only; null when the DLL or the function is missing. The DLL
// stays loaded for the life of the process, like a static import.
FARPROC BindSystemFunction(const wchar_t* dllName, const char* functionName);

// BindSystemFunction with the function's type, e.g.
//   using WinVerifyTrustFn = decltype(&WinVerifyTrust);
//   const auto verify = wren::BindSystem<WinVerifyTrustFn>(L"wintrust.dll", "WinVerifyTrust");
template <typename Function> Function BindSystem(const wchar_t* dllName, const char* functionName) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(BindSystemFunction(dllName, functionName)));
}

} // namespace wren
