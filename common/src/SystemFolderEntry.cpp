// Entry points for programs that must never load a DLL from their own folder. Before the C
// runtime starts (its start-up code, the static constructors, and among them the stack
// protector's guard set-up, which calls advapi32's random source and so loads the system's crypto
// providers), the process's DLL search is limited to the system folder: a DLL of a system name
// that someone put beside the program must never run. Only the static imports (KnownDLLs) are
// loaded before these lines. A program links one of them with wren_limit_dll_search_at_entry
// (common/CMakeLists.txt). Nothing here may need the C runtime.
#include "wren/SystemLibrary.h"

// The C runtime's own entry points (mingw-w64 crtexe): they initialise the runtime, run the static
// constructors, call the program's main or WinMain and end the process.
extern "C" int WinMainCRTStartup();
extern "C" int mainCRTStartup();

// The stack protector's guard is set while these run, inside the runtime's start-up: a cookie
// taken here would not match at their end.
extern "C" __attribute__((no_stack_protector)) int WrenGuiEntry() {
    wren::LimitDllSearchToSystemFolder();
    return WinMainCRTStartup();
}

extern "C" __attribute__((no_stack_protector)) int WrenConsoleEntry() {
    wren::LimitDllSearchToSystemFolder();
    return mainCRTStartup();
}
