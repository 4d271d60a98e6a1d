#pragma once
// Runs work on a fiber with a stack of a chosen size. The engine's 32-bit executables link a
// small default stack for every thread and run their entry's work on a fiber with the large
// stack that the renderer needs; the host does the same with a fiber of its own, since the
// runtime's helper for it cannot be called before the runtime is loaded and checked.

#include <cstddef>

// Runs `work(context)` on a new fiber of the calling thread whose stack reserves `stackReserve`
// bytes, and returns its result once it is done; the thread is as before afterwards. `work` must
// not throw (nothing can pass a fiber's start). When no fiber can be made (the address space is
// used up, or the thread is a fiber already), `work` runs on the thread's own stack instead.
int RunOnFiberStack(std::size_t stackReserve, int (*work)(void* context) noexcept,
                    void* context) noexcept;
