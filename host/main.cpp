// Wrenhost: the executable that the engine starts for each of its child processes.
#include "HostEntry.h"

#if !defined(_WIN64)
#include "FiberStack.h"
#endif

namespace {

int RunHost(void* instance) noexcept {
    return RunWrenhost(static_cast<HINSTANCE>(instance), GetCommandLineW());
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
#if defined(_WIN64)
    return RunHost(instance);
#else
    // The engine's renderer needs a stack of several MiB on the thread that runs it, and this
    // executable links the engine's 512 KiB default: the host's whole work runs on a fiber with
    // a 4 MiB stack, made before anything else, as in the engine's own 32-bit executables.
    constexpr std::size_t kEngineStackReserve = 4 * 1024 * 1024;
    return RunOnFiberStack(kEngineStackReserve, &RunHost, instance);
#endif
}
