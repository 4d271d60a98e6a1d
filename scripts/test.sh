#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test: the 64-bit build's tests under
# Wine (and in headless Chromium); the 32-bit build's tests in the emulated 32-bit machine
# (tests/guest/; its image is built on first use) with the 32-bit build's static checks; and a
# short run of the native fuzz targets. scripts/test-plan.sh fits the schedule to the cores this
# process may use: the 32-bit guests run alongside the 64-bit tests only where there are cores to
# spare, else after them; JOBS, WREN_GUESTS and WREN_GUEST_SMP override its choices.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
eval "$("$root/scripts/test-plan.sh")"
jobs=${JOBS:-$ctest_jobs}
export WREN_GUESTS=${WREN_GUESTS:-$guests}
export WREN_GUEST_SMP=${WREN_GUEST_SMP:-$guest_smp}
status=0
started=$(date +%s)
guest_log=$root/build/win32-tests.log
if [ "$order" = alongside ]; then
    order_text="alongside the 64-bit tests"
else
    order_text="after the 64-bit tests, the release tests and the fuzz run"
fi
echo "== plan: $cores cores seen; 64-bit tests $jobs at a time; 32-bit tests in $WREN_GUESTS" \
    "guest(s) at a time with $WREN_GUEST_SMP processor(s) each, $order_text"

# The guests run in a session of their own, so that an interrupted run can stop all of it by
# that session's id (each guest runner stops its emulator on the way out).
guest_tests=
start_guest_tests() {
    setsid "$root/tests/guest/test-win32.sh" "$root" >"$guest_log" 2>&1 </dev/null &
    guest_tests=$!
}
stop_guest_tests() { [ -z "$guest_tests" ] || kill -TERM -- "-$guest_tests" 2>/dev/null || true; }
trap stop_guest_tests EXIT

[ "$order" = after ] || start_guest_tests
echo "== tests of build/win64 (log of the 32-bit tests: $guest_log)"
sixty_four_log=$root/build/win64-tests.log
if ! ctest --test-dir "$root/build/win64" -j "$jobs" --output-on-failure --timeout 1200 |
    tee "$sixty_four_log"; then
    # A Wine server that crashed ends every program of the prefix that ran then, whatever it
    # tested (docs/RELIABILITY.md, finding 24): then the failed programs once more, said aloud (a
    # fault of ours fails again); without such a crash every failure stands.
    if grep -q "^wine-bounded: the prefix's Wine server (process [0-9]*) ended while" \
        "$sixty_four_log"; then
        echo "== the Wine server of the 64-bit tests' prefix crashed during the run: the failed" \
            "programs once more"
        ctest --test-dir "$root/build/win64" --rerun-failed --output-on-failure --timeout 1200 ||
            status=1
    else
        status=1
    fi
fi
WINEPREFIX=$root/build/win64/wineprefix wineserver -k >/dev/null 2>&1 || true
echo "== release command (tests/release/test-release.sh)"
"$root/tests/release/test-release.sh" || status=1
echo "== fuzz targets (short run; ./scripts/fuzz.sh SECONDS for a longer one)"
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-15}" || status=1
sixty_four=$(($(date +%s) - started))

[ "$order" = alongside ] || start_guest_tests
echo "== tests of build/win32 in the emulated 32-bit machine"
wait "$guest_tests" || status=1
trap - EXIT
cat "$guest_log"
echo "test command: $(($(date +%s) - started)) s after the build (64-bit tests, release tests" \
    "and fuzz run: $sixty_four s; 32-bit tests $order_text)"
if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
