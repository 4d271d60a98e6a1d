#!/usr/bin/env bash
# The 32-bit build's tests (after scripts/build.sh): CTest runs each test program in a guest of
# its own, WREN_GUESTS at a time (default: as scripts/test-plan.sh chooses for this machine, with
# WREN_GUEST_SMP processors each), and the build's static checks; then the 32-bit host's
# texts are compared with the 64-bit host's. Builds the guest image first when it is absent. Prints
# each program's result and times in the guest and ends with one summary line.
#   tests/guest/test-win32.sh ROOT
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$1" && pwd)
build=$root/build/win32
started=$(date +%s)
eval "$("$here/../../scripts/test-plan.sh")"
guests=${WREN_GUESTS:-$guests}
export WREN_GUEST_SMP=${WREN_GUEST_SMP:-$guest_smp}
echo "guests: $guests at a time, $WREN_GUEST_SMP processors each ($cores cores seen)"
if ! image=$("$here/image.sh"); then
    echo "== 32-bit summary: FAILED: the guest image could not be built (see the message above)"
    exit 1
fi
echo "guest image: $image (built in $(cat "$image/build-seconds" 2>/dev/null || echo '?') s)"
rm -rf "$build/guest"
status=0
log=$build/ctest-guest.log
ctest --test-dir "$build" -j "$guests" --output-on-failure --timeout 1800 >"$log" 2>&1 ||
    status=1
grep -vE '^(Internal ctest|Test project|UpdateCTestConfiguration|Start +[0-9]+:)' "$log"
ctest_summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "CTest reported no result")

echo "-- times in the guest (s): boot to job, the program's run, the whole guest run"
for times in "$build"/guest/*/times; do
    [ -f "$times" ] || continue
    name=$(basename "$(dirname "$times")")
    [ "$name" = host-texts ] && continue
    # shellcheck disable=SC1090
    (. "$times" && printf '   %-22s boot %5s  program %4s  whole %6s  exit %s\n' "$name" "$boot" \
        "$job" "$whole" "$status")
done

texts=identical
if ! "$here/host-texts.sh" "$root"; then
    texts=FAILED
    status=1
fi
result=passed
[ $status -eq 0 ] || result=FAILED
echo "== 32-bit summary: $result: $ctest_summary; host texts of 32 and 64 bits: $texts;" \
    "$(($(date +%s) - started)) s"
exit $status
