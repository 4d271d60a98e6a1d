// A library, not a program: signed like the client, it passes the launcher's checks but no
// process can be created from it.
#include <windows.h>

extern "C" __declspec(dllexport) int WrenNotAProgram() {
    return 0;
}
