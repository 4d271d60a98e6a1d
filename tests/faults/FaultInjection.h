#pragma once
// For tests only: counts the calls that code under test makes, on one thread, to chosen system
// functions and to operator new, and makes the N-th of them fail as the system can. The code
// under test is linked into the test program, so patching the program's own import table reaches
// its direct calls; the functions it binds by name at run time are reached where they are bound
// (GetProcAddress hands out the same stand-ins). Allocations fail in a replaced operator new.
// Nothing of this may be linked into a shipped program: the binary checks look for
// kFaultInjectionMarker, which every program that links this carries, in every one.

#include <windows.h>

#include <string>
#include <vector>

namespace wrenfault {

inline constexpr char kFaultInjectionMarker[] = "wren-fault-injection-for-tests-only";

// How the chosen call fails.
struct TFault {
    int at = 0;      // the call that fails, counted from 1; 0: none fails, the calls are counted
    DWORD error = 0; // the error it fails with; 0: the function's usual one (TCall::error)
    bool afterRunning = false; // the function runs, then reports its failure, where the system can
                               // do that (a message verification that hands back its signer)
};

// One counted call: the function, and the error it fails with unless the fault names another.
struct TCall {
    std::string function;
    DWORD error = 0;
    bool canFailAfterRunning = false;
};

// Counts (and fails) the calls of the thread that makes it, for as long as it lives. One at a time.
class TFaultScope {
  public:
    explicit TFaultScope(TFault fault = {});
    ~TFaultScope();
    TFaultScope(const TFaultScope&) = delete;
    TFaultScope& operator=(const TFaultScope&) = delete;

    // The calls counted so far, in order.
    std::vector<TCall> Calls() const;
    // Whether the chosen call was reached, and so failed.
    bool Failed() const;
    // Allocations of the thread that it has not freed yet (operator new less operator delete).
    long Outstanding() const;
    // Signers' certificates that a message verification of the thread handed out and that it
    // has not freed yet.
    long CertificatesHeld() const;
    // The ids of the processes that CreateProcessW of the thread started.
    std::vector<DWORD> StartedProcesses() const;
};

} // namespace wrenfault
