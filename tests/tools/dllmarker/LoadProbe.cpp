// The control of the DLL-planting tests: loads the DLL named on its command line the ordinary
// way (LoadLibraryW with the process's default search), as a program that does not limit its
// DLL search would. A marker beside it must run, or the simulation of Windows' search order is
// not in effect. Exit code 0 when the load succeeded.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
