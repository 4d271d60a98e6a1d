#!/usr/bin/env bash
# Runs one 32-bit Windows program in a guest of its own (the 32-bit build's CMake emulator, so
# CTest runs each test program this way) and exits with the program's exit status. The guest
# starts in the caller's working folder, with the caller's WREN_*, GTEST_* and WINEDLLOVERRIDES
# variables.
#   tests/guest/run-program.sh SHARE OUTROOT PROGRAM [ARGUMENT...]
# SHARE is the host folder the guest sees (holding the build tree), OUTROOT the folder under which
# each program's guest output goes (OUTROOT/<program name>/: job.log, console.log, ...).
# The program runs through tests/tools/wine-bounded.sh, bounded by WREN_PROGRAM_BOUND (default
# 1800 s); WREN_GUEST_TIMEOUT bounds the whole guest run (default: that bound and 300 s more).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
share=$1 outroot=$2 program=$3
shift 3
out=$outroot/$(basename "$program" .exe)
mkdir -p "$out"
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

export WREN_PROGRAM_BOUND=${WREN_PROGRAM_BOUND:-1800}
bound=$WREN_PROGRAM_BOUND
job=$out/job.sh
{
    echo '#!/bin/sh'
    echo "cd $(quote "$PWD") || exit 125"
    for name in $(compgen -e | grep -E '^(WREN_|GTEST_|WINEDLLOVERRIDES$)' || true); do
        echo "export $name=$(quote "${!name}")"
    done
    echo ". $(quote "$here/session.sh")"
    # Process starts take seconds here: the tests' waits for other processes get longer bounds.
    echo "export WREN_TEST_PATIENCE=${WREN_TEST_PATIENCE:-5}"
    printf 'exec %s %s' "$(quote "$here/../tools/wine-bounded.sh")" "$(quote "$program")"
    for argument in "$@"; do printf ' %s' "$(quote "$argument")"; done
    echo
} >"$job"
exec "$here/run.sh" --timeout "${WREN_GUEST_TIMEOUT:-$((bound + 300))}" --share "$share" --out "$out" "$job"
