// Wrenhost: the engine's child-process executable. Placeholder entry until the host lands.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
