#!/usr/bin/env bash
# No program of the build detaches a std::thread. The C++ runtime's thread library (winpthreads,
# linked statically) hands the record of a thread that ended before its detach to the next thread
# it creates while the ended thread is still on its way out; that thread then runs with another
# thread's function and data, or with none (docs/RELIABILITY.md). Joined threads are safe: a join
# waits until the thread is gone. The test build keeps its symbols, so a call of the detach
# shows in the disassembly with its name (a program that starts threads links the runtime's
# detach, whether or not it calls it). A program whose disassembly fails, or names not even the
# runtime's start, cannot show a call and fails too.
#   no-detached-threads.sh OBJDUMP EXE...
set -u
objdump=$1
shift
# 32-bit names carry one more leading underscore: __ZNSt6thread6detachEv, ___tmainCRTStartup.
detach_call='[[:space:]](call|jmp)[[:space:]].*<_?_ZNSt6thread6detachEv>$'
runtime_start='^[0-9a-f]+ <_?__tmainCRTStartup>:$'
failed=0
for exe in "$@"; do
    name=$(basename "$exe")
    # "symbols calls" of the disassembly; the status is the disassembler's (awk reads it all).
    found=$(
        set -o pipefail
        "$objdump" -d "$exe" | awk -v call="$detach_call" -v start="$runtime_start" '
            $0 ~ start { symbols = 1 } $0 ~ call { calls++ } END { print symbols + 0, calls + 0 }'
    )
    status=$?
    read -r symbols calls <<<"$found"
    if [ $status -ne 0 ]; then
        echo "FAIL $name: $objdump -d failed (exit status $status), so no call can be seen"
    elif [ "$symbols" != 1 ]; then
        echo "FAIL $name: its disassembly names no symbols (not even the runtime's start), so no call can be seen"
    elif [ "$calls" != 0 ]; then
        echo "FAIL $name: detaches a std::thread (use a system thread: CreateThread)"
    else
        continue
    fi
    failed=1
done
[ $failed -eq 0 ] && echo "PASS: none of $# programs detaches a std::thread"
exit $failed
