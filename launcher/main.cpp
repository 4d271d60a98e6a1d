// Wrenstart: a GUI-subsystem program without a window. The main object runs the launch
// sequence while it is being created; the program then ends with exit code 0 on every path.

#include "fLauncher.h"

#include <windows.h>

// The program's entry point limits the DLL search to the system folder before the C runtime
// starts (common/src/SystemFolderEntry.cpp, linked in launcher/CMakeLists.txt).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        TLauncherForm LauncherForm;
    } catch (...) {
        // The sequence reports its own failures; nothing else may change the exit code.
    }
    return 0;
}
