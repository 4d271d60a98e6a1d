#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test: the 64-bit build's tests under
# Wine (and in headless Chromium); alongside them, the 32-bit build's tests in the emulated 32-bit
# machine (tests/guest/; its image is built on first use) with the 32-bit build's static checks;
# and a short run of the native fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
jobs=${JOBS:-$(nproc)}
status=0
started=$(date +%s)

# The guests run in a session of their own, so that an interrupted run can stop all of it by
# that session's id (each guest runner stops its emulator on the way out).
guest_log=$root/build/win32-tests.log
setsid "$root/tests/guest/test-win32.sh" "$root" >"$guest_log" 2>&1 </dev/null &
guest_tests=$!
stop_guest_tests() { kill -TERM -- "-$guest_tests" 2>/dev/null || true; }
trap stop_guest_tests EXIT

echo "== tests of build/win64 (the 32-bit tests run alongside in the emulated machine; log in $guest_log)"
ctest --test-dir "$root/build/win64" -j "$jobs" --output-on-failure --timeout 600 || status=1
WINEPREFIX=$root/build/win64/wineprefix wineserver -k >/dev/null 2>&1 || true
echo "== release command (tests/release/test-release.sh)"
"$root/tests/release/test-release.sh" || status=1
echo "== fuzz targets (short run; ./scripts/fuzz.sh SECONDS for a longer one)"
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-15}" || status=1

echo "== tests of build/win32 in the emulated 32-bit machine"
wait "$guest_tests" || status=1
trap - EXIT
cat "$guest_log"
echo "test command: $(($(date +%s) - started)) s after the build"
if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
