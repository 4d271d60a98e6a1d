// Wrenstart: a GUI-subsystem program without a window. The main object runs the launch
// sequence while it is being created; the program then ends with exit code 0 on every path.

#include "fLauncher.h"

#include "wren/SystemLibrary.h"

#include <windows.h>

// The C runtime's own entry point for a GUI program (mingw-w64 crtexe); it initialises the
// runtime, runs the static constructors, calls wWinMain and ends the process.
extern "C" int WinMainCRTStartup();

// The program's entry point (linked with --entry). Before the C runtime's start-up and any
// static constructor can load a DLL, the process's DLL search is limited to the system folder:
// a DLL of a system name that someone put beside the launcher must never run. Only the static
// imports (KnownDLLs) are loaded before this line. Nothing here may need the C runtime.
extern "C" int WrenstartEntry() {
    wren::LimitDllSearchToSystemFolder();
    return WinMainCRTStartup();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        TLauncherForm LauncherForm;
    } catch (...) {
        // The sequence reports its own failures; nothing else may change the exit code.
    }
    return 0;
}
