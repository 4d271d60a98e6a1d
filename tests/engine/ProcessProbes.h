#pragma once
// What a child process of the engine sees of its address space and stacks, measured from inside
// the engine (the scenario step "probe_process", FORMAT.md).

#include <cstdint>
#include <string>

namespace testengine {

struct TProcessProbes {
    // Address-space reservations with no address given, 16 MiB each, until one lands above
    // 2 GiB or none is left: only a large-address-aware 32-bit program gets one there.
    bool reservedAbove2Gib = false;
    std::uint64_t highestReservation = 0; // the end of the highest one
    std::uint64_t reservedMib = 0;
    // The stack reserve of the thread (or fiber) that runs the engine's call.
    std::uint64_t callerStackKib = 0;
    // The stack reserve of a thread created with no stack size, as the engine's own threads are.
    std::uint64_t defaultThreadStackKib = 0;
};

TProcessProbes ProbeProcess();

} // namespace testengine
