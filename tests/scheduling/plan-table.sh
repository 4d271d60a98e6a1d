#!/usr/bin/env bash
# The test command's plan for machines of each size (scripts/test-plan.sh): one row per number of
# cores, and the plan that a process confined to fewer cores than the machine has must see.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plan=$here/../../scripts/test-plan.sh
failed=0
check() { # NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "PASS $1"
    else
        echo "FAIL $1: expected '$2', got '$3'"
        failed=$((failed + 1))
    fi
}

# cores | plan
while read -r cores expected; do
    check "$cores cores" "$expected" "$("$plan" "$cores")"
done <<'TABLE'
1  cores=1 ctest_jobs=1 guests=1 guest_smp=1 order=after
2  cores=2 ctest_jobs=2 guests=2 guest_smp=1 order=after
3  cores=3 ctest_jobs=3 guests=3 guest_smp=1 order=after
5  cores=5 ctest_jobs=5 guests=4 guest_smp=1 order=after
6  cores=6 ctest_jobs=6 guests=2 guest_smp=2 order=alongside
8  cores=8 ctest_jobs=8 guests=3 guest_smp=2 order=alongside
32 cores=32 ctest_jobs=32 guests=3 guest_smp=2 order=alongside
TABLE

for bad in 0 -1 two; do
    "$plan" "$bad" >/dev/null 2>&1
    check "refuses '$bad' cores" 2 $?
done

# The cores seen are the process's own (its affinity), not the machine's.
allowed=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
if command -v taskset >/dev/null && [ ${#allowed[@]} -ge 3 ]; then
    check "confined to one core" "cores=1" "$(taskset -c "${allowed[0]}" "$plan" | cut -d' ' -f1)"
    check "confined to two cores" "cores=2" \
        "$(taskset -c "${allowed[0]},${allowed[2]}" "$plan" | cut -d' ' -f1)"
    check "all it may use" "cores=${#allowed[@]}" "$("$plan" | cut -d' ' -f1)"
else
    echo "SKIP confined runs: taskset is missing or this process may use fewer than 3 cores"
fi
# An OpenMP setting says nothing about the cores a process may use.
check "OMP_NUM_THREADS is not a core count" "$("$plan" | cut -d' ' -f1)" \
    "$(OMP_NUM_THREADS=1 "$plan" | cut -d' ' -f1)"
[ $failed -eq 0 ]
