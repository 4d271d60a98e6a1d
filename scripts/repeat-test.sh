#!/usr/bin/env bash
# Runs one 64-bit test program many times, as CTest runs it (through the Wine runner, its output
# to a pipe; in a Wine prefix of its own, so that it may run beside the tests), and tells how each run ended: passed, failed, crashed (Wine reported an
# unhandled exception) or hung (the runner's bound ended it, with backtraces). Keeps the output of
# every run that did not pass in build/repeat/<program>/.
#   scripts/repeat-test.sh RUNS PROGRAM [ARGUMENT...]     e.g.
#   scripts/repeat-test.sh 200 pipe_client_tests --gtest_filter='PipeClient.ACrowd*'
# WREN_PROGRAM_BOUND bounds each run (default 300 s). Exits 0 when every run passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=$1 program=$2
shift 2
build=$root/build/win64
out=$build/repeat/$program
rm -rf "$out"
mkdir -p "$out"
trap 'WINEPREFIX=$build/repeat/wineprefix-$program wineserver -k 2>/dev/null' EXIT
export WREN_PROGRAM_BOUND=${WREN_PROGRAM_BOUND:-300}
declare -A count=([passed]=0 [failed]=0 [crashed]=0 [hung]=0)
times=()
for run in $(seq "$runs"); do
    started=$(date +%s.%N)
    WINEPREFIX=$build/repeat/wineprefix-$program "$root/tests/tools/wine-run.sh" "$build/bin/$program.exe" \
        "$@" 2>&1 | cat >"$out/run.log"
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
    [ $outcome = passed ] || mv "$out/run.log" "$out/run-$run-$outcome.log"
    echo "run $run: $outcome (exit status $status) in $seconds s"
done
rm -f "$out/run.log"
spread=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "%s s fastest, %s s median, %s s slowest", t[1], t[int((NR + 1) / 2)], t[NR] }')
echo "$program${*:+ $*}: $runs runs: ${count[passed]} passed, ${count[failed]} failed," \
    "${count[crashed]} crashed, ${count[hung]} hung; $spread"
[ "${count[passed]}" = "$runs" ]
