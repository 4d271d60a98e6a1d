#!/usr/bin/env bash
# No program of the build detaches a std::thread. The C++ runtime's thread library (winpthreads,
# linked statically) hands the record of a thread that ended before its detach to the next thread
# it creates while the ended thread is still on its way out; that thread then runs with another
# thread's function and data, or with none (docs/RELIABILITY.md). Joined threads are safe: a join
# waits until the thread is gone. The test build keeps its symbols, so a call of the detach
# shows in the disassembly with its name (a program that starts threads links the runtime's
# detach, whether or not it calls it).
#   no-detached-threads.sh OBJDUMP EXE...
set -u
objdump=$1
shift
failed=0
for exe in "$@"; do
    if "$objdump" -d "$exe" | grep -q '\s\(call\|jmp\)\s.*<_ZNSt6thread6detachEv>$'; then
        echo "FAIL $(basename "$exe"): detaches a std::thread (use a system thread: CreateThread)"
        failed=1
    fi
done
[ $failed -eq 0 ] && echo "PASS: none of $# programs detaches a std::thread"
exit $failed
