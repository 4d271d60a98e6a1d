#!/usr/bin/env bash
# Runs one test program many times, as CTest runs it (through the Wine runner, its output to a
# pipe), and tells how each run ended: passed, failed, crashed (Wine reported an unhandled
# exception) or hung (the runner's bound ended it, with backtraces). Keeps the output of every
# run that did not pass, and the test's own report lines of every run ("[crowd] ...", one per
# line, after the run's number), in build/<target>/repeat/<program>/.
#   scripts/repeat-test.sh [--guest] RUNS PROGRAM [ARGUMENT...]     e.g.
#   scripts/repeat-test.sh 200 pipe_client_tests --gtest_filter='PipeClient.ACrowd*'
#   scripts/repeat-test.sh --guest 100 pipe_client_tests --gtest_filter='PipeClient.ACrowd*'
# Without --guest: the 64-bit build under the host's Wine, in a prefix of its own (so that it may
# run beside the tests). With --guest: the 32-bit build, every run inside ONE boot of the
# emulated 32-bit machine (tests/guest/run.sh), as tests/guest/run-program.sh runs a program
# there. WREN_PROGRAM_BOUND bounds each run (default 300 s); the guest is bounded by
# WREN_GUEST_TIMEOUT (default: RUNS times that bound and 300 s more). Exits 0 when every run
# passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=host
case ${1:-} in
--guest) mode=guest; shift ;;
--in-guest) mode=in-guest; shift ;; # the job of a --guest run, inside the guest
esac
[ $# -ge 2 ] || { echo "usage: repeat-test.sh [--guest] RUNS PROGRAM [ARGUMENT...]" >&2; exit 2; }
runs=$1 program=$2
shift 2
export WREN_PROGRAM_BOUND=${WREN_PROGRAM_BOUND:-300}
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

case $mode in
host)
    build=$root/build/win64
    export WINEPREFIX=$build/repeat/wineprefix-$program
    trap 'wineserver -k 2>/dev/null' EXIT
    run_once() { "$root/tests/tools/wine-run.sh" "$build/bin/$program.exe" "$@"; }
    ;;
in-guest)
    build=$root/build/win32
    run_once() { "$root/tests/tools/wine-bounded.sh" "$build/bin/$program.exe" "$@"; }
    ;;
guest)
    out=$root/build/win32/repeat/$program
    mkdir -p "$out"
    job=$out/job.sh
    {
        echo '#!/bin/sh'
        echo "cd $(quote "$root/build/win32") || exit 125"
        for name in $(compgen -e | grep -E '^(WREN_|GTEST_)' || true); do
            echo "export $name=$(quote "${!name}")"
        done
        echo ". $(quote "$root/tests/guest/session.sh")"
        # As the 32-bit tests run there (run-program.sh): process starts take seconds.
        echo "export WREN_TEST_PATIENCE=${WREN_TEST_PATIENCE:-5}"
        printf 'exec bash %s --in-guest %s %s' "$(quote "$root/scripts/repeat-test.sh")" "$runs" "$(quote "$program")"
        for argument in "$@"; do printf ' %s' "$(quote "$argument")"; done
        echo
    } >"$job.tmp"
    mv "$job.tmp" "$job"
    echo "repeat: $runs runs of the 32-bit $program in one guest (its output: $out/guest/job.log)"
    exec "$root/tests/guest/run.sh" \
        --timeout "${WREN_GUEST_TIMEOUT:-$((runs * WREN_PROGRAM_BOUND + 300))}" \
        --share "$root" --out "$out/guest" "$job"
    ;;
esac

out=$build/repeat/$program
find "$out" -maxdepth 1 -name 'run*.log' -delete 2>/dev/null
rm -f "$out/reports.txt"
mkdir -p "$out"
declare -A count=([passed]=0 [failed]=0 [crashed]=0 [hung]=0)
times=()
for run in $(seq "$runs"); do
    started=$(date +%s.%N)
    run_once "$@" 2>&1 | cat >"$out/run.log"
    status=${PIPESTATUS[0]}
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    if [ "$status" = 0 ]; then
        outcome=passed
    elif [ "$status" = 124 ]; then
        outcome=hung
    elif grep -q '^wine-bounded: while .* Unhandled' "$out/run.log"; then
        outcome=crashed
    else
        outcome=failed
    fi
    count[$outcome]=$((count[$outcome] + 1))
    times+=("$seconds")
    grep -E '^\[[a-z]+\] ' "$out/run.log" | sed "s/^/$run /" >>"$out/reports.txt"
    [ $outcome = passed ] || mv "$out/run.log" "$out/run-$run-$outcome.log"
    echo "run $run: $outcome (exit status $status) in $seconds s"
done
rm -f "$out/run.log"
spread=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "%s s fastest, %s s median, %s s slowest", t[1], t[int((NR + 1) / 2)], t[NR] }')
echo "$program${*:+ $*}: $runs runs: ${count[passed]} passed, ${count[failed]} failed," \
    "${count[crashed]} crashed, ${count[hung]} hung; $spread"
[ "${count[passed]}" = "$runs" ]
