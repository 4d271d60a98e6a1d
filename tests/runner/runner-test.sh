#!/usr/bin/env bash
# The test runner (tests/tools/wine-bounded.sh, through the build's wine-run) ends with its
# program, whatever the program leaves behind, names a crash and names where a hang waits:
#   runner-test.sh WINE_RUN FIXTURE
# FIXTURE is wrenrunnerfixture.exe. Each case reads the runner's output through a pipe, as CTest
# does, under a bound of its own, and prints PASS or FAIL with what it saw.
set -uo pipefail
wine_run=$1 fixture=$2
work=$(mktemp -d)
trap 'pkill -f "wrenrunnerfixture.exe hold" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# run NAME BOUND [VAR=VALUE...] -- ARGUMENTS: the runner with the fixture, its output read to its
# end through a pipe; sets status (the runner's), seconds (until the reader saw the end) and
# output (all of it).
run() {
    local case=$1 bound=$2
    shift 2
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1"); shift; done
    shift
    local started
    started=$(date +%s.%N)
    env "${environment[@]}" timeout -k 5 "$bound" "$wine_run" "$fixture" "$@" 2>&1 |
        cat >"$work/$case.out"
    status=${PIPESTATUS[0]}
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    output=$(cat "$work/$case.out")
}

check() { # NAME CONDITION-DESCRIPTION RESULT
    if [ "$3" = 0 ]; then
        echo "PASS $1: $2"
    else
        echo "FAIL $1: $2"
        echo "---- its output (exit status $status after ${seconds} s):"
        cat "$work/$1.out"
        echo "----"
        failures=$((failures + 1))
    fi
}
has() { grep -qF -- "$1" <<<"$output"; }

# A crash ends the program at once with its exception code (the low byte of 0xC0000005 under
# Wine), with Wine's one-line report repeated under the program's name; no crash debugger
# reports it (a debugger held the output open for as long as it ran).
run crash 120 -- crash
has crashing && [ "$status" = 5 ] &&
    has 'wine-bounded: while wrenrunnerfixture.exe ran (exit status 5): Unhandled page fault on write access to 0000000000000000' &&
    ! has 'Register dump' && ! has 'Backtrace:'
check crash "ends with the code of an access violation, named, without a crash debugger" $?

# A program that leaves a child holding its output: the reader sees the end when the program
# ends, not when the child does (in 600 s).
run linger 300 -- linger 600
has 'started a child that holds this output' && [ "$status" = 0 ] &&
    awk -v s="$seconds" 'BEGIN { exit !(s < 120) }'
check linger "ends with the program although its child holds the output (${seconds} s)" $?

# A hang: at its bound the runner prints where each thread waits (the fixture's own functions,
# from the test build's line tables), ends the program and says so.
run hang 400 WREN_PROGRAM_BOUND=10 -- hang
has hanging && [ "$status" = 124 ] &&
    has 'wine-bounded: wrenrunnerfixture.exe still runs after 10 s, its bound' &&
    has 'HangForever' && has 'WaitForeverOnAThread' &&
    has 'wine-bounded: wrenrunnerfixture.exe ended at its bound of 10 s' &&
    ! pgrep -f 'wrenrunnerfixture.exe hang' >/dev/null
check hang "named where each thread waits, then ended the program (${seconds} s)" $?

[ $failures -eq 0 ]
