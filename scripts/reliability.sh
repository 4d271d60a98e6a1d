#!/usr/bin/env bash
# The reliability tests (hostile records and page script, crowds of launchers, faults) and the
# fuzz targets, with their figures.
#   ./scripts/reliability.sh          short form, as the test command runs it
#   ./scripts/reliability.sh long     many repetitions and a long fuzz run:
#                                     REPEAT (default 50) rounds, FUZZ_SECONDS (default 600) each
# Expects a build (./scripts/build.sh). The figures go into docs/RELIABILITY.md by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-short}
case $mode in
short) repeat=0 fuzz=${FUZZ_SECONDS:-15} ;;
long) repeat=${REPEAT:-50} fuzz=${FUZZ_SECONDS:-600} ;;
*) echo "usage: $0 [short|long]" >&2; exit 2 ;;
esac
status=0
log=$root/build/reliability-$mode.log
# The machine's load while the run lasts (1-minute load average every 15 s), for the record.
loads=$root/build/reliability-$mode.load
: >"$loads"
(while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 15; done) &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT
echo "== reliability tests ($mode; log in $log)"
if [ "$repeat" -gt 0 ]; then export WREN_RELIABILITY_REPEAT=$repeat; fi
ctest --test-dir "$root/build/win64" -R '^reliability_' \
    -V --timeout 3600 >"$log" 2>&1 || status=1
grep -E '\[(record|concurrency|faults)\]|(Passed|Failed|Skipped|\*\*\*)' "$log" |
    sed -E 's/^[0-9]+: //' | grep -vE '^\s*$' || true
WINEPREFIX=$root/build/win64/wineprefix wineserver -k >/dev/null 2>&1 || true
echo "== fuzz targets (${fuzz}s each)"
"$root/scripts/fuzz.sh" "$fuzz" || status=1
kill "$sampler" 2>/dev/null || true
sort -n "$loads" | awk -v cores="$(nproc)" 'NR == 1 { min = $1 } { max = $1; sum += $1 }
    END { if (NR) printf "load average during the run (1 min, %d samples): %.1f to %.1f, mean %.1f, on %d cores\n", NR, min, max, sum / NR, cores }'
exit $status
