#!/usr/bin/env bash
# Builds what the benchmarks need and runs them on the 64-bit build under Wine (and in headless
# Chromium); prints the tables that bench/RESULTS.md records. Takes about ten minutes.
#   ./scripts/bench.sh [--runs N] [--only sig,hostmem,launch,wheel]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
build=$root/build/win64
# One wineserver for the whole run, so that no measured start pays for starting it.
export WINEPREFIX=$build/wineprefix
"$build/wine-run" cmd /c exit >/dev/null 2>&1 || true
wineserver -p 60 >/dev/null 2>&1 || true
status=0
python3 "$root/bench/run.py" "$build" "$@" || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
