#!/usr/bin/env bash
# Builds what the benchmarks need and runs them on the 64-bit build under Wine (and in headless
# Chromium); prints the tables that bench/RESULTS.md records. Takes about ten minutes.
#   ./scripts/bench.sh [--runs N] [--only sig,hostmem,launch,launch32,wheel] [--baseline COMMIT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
build=$root/build/win64
exec python3 "$root/bench/run.py" "$build" "$@"
