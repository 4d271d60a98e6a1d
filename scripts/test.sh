#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test: the 64-bit build's tests under
# Wine (and in headless Chromium), the 32-bit build's static checks, and a short run of the
# native fuzz targets.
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
echo "== release command (tests/release/test-release.sh)"
"$root/tests/release/test-release.sh" || status=1
echo "== fuzz targets (short run; ./scripts/fuzz.sh SECONDS for a longer one)"
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-15}" || status=1
if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
