/* A DLL that is not the engine runtime, laid out as libcef.dll: built for this build's machine
   (it loads but has none of the runtime's exports), with the other build's compiler (a 64-bit
   library checked by the 32-bit Wrencheck, or the other way round), and importing a DLL of its
   own that lies beside it (as the runtime imports its own DLLs from its folder). */
#ifdef FOREIGN_DLL_WITH_COMPANION
__declspec(dllimport) int wren_companion(void);
#endif

__declspec(dllexport) int not_the_engine(void) {
#ifdef FOREIGN_DLL_WITH_COMPANION
    return wren_companion();
#else
    return 1;
#endif
}
