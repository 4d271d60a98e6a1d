/* A DLL that is not the engine runtime, laid out as libcef.dll: built for this build's machine
   (it loads but has none of the runtime's exports) and with the other build's compiler (a 64-bit
   library checked by the 32-bit Wrencheck, or the other way round). */
__declspec(dllexport) int not_the_engine(void) {
    return 1;
}
