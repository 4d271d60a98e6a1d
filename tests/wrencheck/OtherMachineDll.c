/* A DLL of the other build's machine type, built with that build's compiler: a 64-bit runtime
   checked by the 32-bit Wrencheck, or a 32-bit one checked by the 64-bit Wrencheck. */
__declspec(dllexport) int other_machine(void) {
    return 1;
}
