// Wrenhost: the executable that the engine starts for each of its child processes.
#include "HostEntry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return RunWrenhost(instance, GetCommandLineW());
}
