#include "ProcessProbes.h"

#include "StackReserve.h"
#include "wren/Handles.h"

#include <windows.h>

#include <vector>

namespace testengine {

namespace {

constexpr std::uint64_t kMib = 1024 * 1024;
constexpr std::uint64_t k2Gib = 2048 * kMib;
// Bounds the probe where the address space is far larger than 4 GiB (64-bit).
constexpr int kMostReservations = 1024;

// Reservations made by the probe, released at the end.
class TReservations {
  public:
    TReservations() = default;
    TReservations(const TReservations&) = delete;
    TReservations& operator=(const TReservations&) = delete;
    ~TReservations() {
        for (void* block : blocks_) {
            VirtualFree(block, 0, MEM_RELEASE);
        }
    }
    void* Reserve(std::size_t size) {
        void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (block != nullptr) {
            blocks_.push_back(block);
        }
        return block;
    }

  private:
    std::vector<void*> blocks_;
};

// (Top-down reservations and reservations at a fixed address high up say nothing under 32-bit
// Wine: they land low, or succeed, for every program.)
void ProbeAddressSpace(TProcessProbes& probes) {
    TReservations reservations;
    for (int i = 0; i < kMostReservations; ++i) {
        const auto* block = static_cast<const char*>(reservations.Reserve(16 * kMib));
        if (block == nullptr) {
            return;
        }
        probes.reservedMib += 16;
        const auto end =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) + 16 * kMib;
        if (end > probes.highestReservation) {
            probes.highestReservation = end;
        }
        if (end > k2Gib) {
            probes.reservedAbove2Gib = true;
            return;
        }
    }
}

DWORD WINAPI MeasureThreadStack(void* result) {
    *static_cast<std::uint64_t*>(result) = wrentest::CurrentStackReserve() / 1024;
    return 0;
}

std::uint64_t DefaultThreadStackKib() {
    std::uint64_t kib = 0;
    const wren::UniqueHandle thread(
        CreateThread(nullptr, 0, &MeasureThreadStack, &kib, 0, nullptr));
    if (!thread) {
        return 0;
    }
    WaitForSingleObject(thread.get(), INFINITE);
    return kib;
}

} // namespace

TProcessProbes ProbeProcess() {
    TProcessProbes probes;
    probes.callerStackKib = wrentest::CurrentStackReserve() / 1024;
    probes.defaultThreadStackKib = DefaultThreadStackKib();
    ProbeAddressSpace(probes);
    return probes;
}

} // namespace testengine
