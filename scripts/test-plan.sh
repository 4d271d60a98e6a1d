#!/usr/bin/env bash
# Chooses how the test command shares the machine between the 64-bit tests (Wine on the host) and
# the 32-bit tests (each program in an emulated machine whose emulator keeps about as many cores
# busy as it has processors). Prints shell assignments for scripts/test.sh:
#   cores=N         cores this process may run on (its scheduling affinity), or CORES when given
#   ctest_jobs=N    64-bit test programs at a time: one per core
#   guests=N        emulated machines at a time
#   guest_smp=N     processors of each emulated machine, never more than there are cores
#   order=alongside|after   the 32-bit part beside the 64-bit part, or after all of it
#   scripts/test-plan.sh [CORES]
# Beside the 64-bit tests the guests only run when the machine has cores to spare for them: on
# fewer than 6 cores a guest beside a full 64-bit run starves both, and the tests' own bounds
# (the launcher's 5 s limit on a log send among them) are then reached by a slow machine rather
# than by a fault. After them, the guests together have one processor per core.
set -euo pipefail

# Cores this process may use: its affinity mask, as `taskset` or a container sets it (not the
# machine's total, and not OMP_NUM_THREADS, which nproc would also follow).
usable_cores() {
    local list count=0 part
    list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
    for part in ${list//,/ }; do
        if [[ $part == *-* ]]; then
            count=$((count + ${part#*-} - ${part%-*} + 1))
        else
            count=$((count + 1))
        fi
    done
    [ "$count" -gt 0 ] || count=$(getconf _NPROCESSORS_ONLN)
    echo "$count"
}

cores=${1:-$(usable_cores)}
case $cores in
'' | *[!0-9]* | 0) echo "test-plan: not a number of cores: '$cores'" >&2; exit 2 ;;
esac

if [ "$cores" -ge 6 ]; then
    order=alongside
    # What the 64-bit part leaves: two cores' worth per guest, at most three guests (as on 8).
    guests=$(((cores - 2) / 2))
    [ "$guests" -le 3 ] || guests=3
    guest_smp=2
else
    # A guest of one processor per core: on a small machine a guest's second processor costs
    # more than it gives (the emulator's processors wait for each other whenever one of them is
    # not running), and the programs in a guest mostly take turns anyway.
    order=after
    guests=$((cores < 4 ? cores : 4))
    guest_smp=1
fi
echo "cores=$cores ctest_jobs=$cores guests=$guests guest_smp=$guest_smp order=$order"
