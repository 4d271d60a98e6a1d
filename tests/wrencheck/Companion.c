/* The DLL of its own that a library beside it imports (see ForeignDll.c). */
__declspec(dllexport) int wren_companion(void) {
    return 1;
}
