#!/usr/bin/env bash
# The detach check (no-detached-threads.sh) must be able to fail: it fails on a program of this
# build's bitness that detaches a std::thread and on a disassembly that fails or shows no symbols,
# and passes a program that joins its thread.
#   detach-catches.sh OBJDUMP DETACHED JOINED
set -u
objdump=$1 detached=$2 joined=$3
check=$(dirname "$0")/no-detached-threads.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Disassemblers that fail: one ends with an error, one prints nothing of the program.
printf '#!/bin/sh\necho "objdump: $2: file format not recognized" >&2\nexit 1\n' >"$work/failing"
printf '#!/bin/sh\necho "$2:     file format pei"\n' >"$work/blind"
chmod +x "$work/failing" "$work/blind"
failures=0

# case | disassembler | program | exit status wanted | its one output line wanted
rows=(
    "a detach|$objdump|$detached|1|FAIL $(basename "$detached"): detaches a std::thread (use a system thread: CreateThread)"
    "a join|$objdump|$joined|0|PASS: none of 1 programs detaches a std::thread"
    "a disassembler that fails|$work/failing|$joined|1|FAIL $(basename "$joined"): $work/failing -d failed (exit status 1), so no call can be seen"
    "a disassembly without symbols|$work/blind|$joined|1|FAIL $(basename "$joined"): its disassembly names no symbols (not even the runtime's start), so no call can be seen"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name disassembler program want_status want <<<"$row"
    output=$("$check" "$disassembler" "$program" 2>/dev/null)
    status=$?
    if [ $status -eq "$want_status" ] && [ "$output" = "$want" ]; then
        echo "PASS $name: $output"
    else
        echo "FAIL $name: exit $status (want $want_status), output:"
        echo "${output:-(none)}" | sed 's/^/    /'
        echo "    want: $want"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]
