#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test: the 64-bit build's tests under
# Wine (and in headless Chromium), the 32-bit build's static checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
jobs=${JOBS:-$(nproc)}
status=0
for target in win32 win64; do
    echo "== tests of build/$target"
    ctest --test-dir "$root/build/$target" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
WINEPREFIX=$root/build/win64/wineprefix wineserver -k >/dev/null 2>&1 || true
exit $status
