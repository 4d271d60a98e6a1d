#!/usr/bin/env bash
# Runs a command while the machine is overloaded on purpose, to judge what a busy machine does
# to the programs and their tests: stress-ng (Debian's) keeps busy workers on the cores for as
# long as the command runs. Without a command it runs the test command, scripts/test.sh.
#   scripts/stress.sh [--per-core N] [--load-cpus LIST] [--run-cpus LIST] [-- COMMAND...]
#     --per-core N      busy workers per loaded core (default 3)
#     --load-cpus LIST  the cores the load runs on (default: every core this process may use)
#     --run-cpus LIST   runs the command confined to these cores (taskset), e.g. 0,1 for a
#                       machine of two cores beside a load on the others
# Prints the load before and the range of the load average (sampled at the start, every 30 s and
# at the end) after, and exits with the command's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
per_core=3 load_cpus= run_cpus=
while [ $# -gt 0 ]; do
    case $1 in
    --per-core) per_core=$2; shift 2 ;;
    --load-cpus) load_cpus=$2; shift 2 ;;
    --run-cpus) run_cpus=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "stress: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || set -- "$root/scripts/test.sh"
if ! command -v stress-ng >/dev/null; then
    echo "stress: installing stress-ng"
    SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq stress-ng >/dev/null
fi
[ -n "$load_cpus" ] || load_cpus=$(grep -E '^Cpus_allowed_list:' /proc/self/status | awk '{print $2}')
# Cores in a list such as 0-1,4,6-7.
count_cpus() {
    local n=0 part
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo $n
}
workers=$(($(count_cpus "$load_cpus") * per_core))
samples=$(mktemp -d)
sample() { cut -d' ' -f1 /proc/loadavg >>"$samples/load"; }
stop_load() {
    [ -z "${load:-}" ] || kill "$load" 2>/dev/null || true
    [ -z "${sampler:-}" ] || kill "$sampler" 2>/dev/null || true
    wait 2>/dev/null || true
    load= sampler=
}
trap 'stop_load; rm -rf "$samples"' EXIT
echo "stress: $workers busy workers on cores $load_cpus; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
stress-ng --cpu "$workers" --taskset "$load_cpus" --timeout 0 >/dev/null 2>&1 </dev/null &
load=$!
# The load average at the start, every 30 s and at the end. The sampler waits in the shell itself
# (a read on a pipe that no one writes), so ending it leaves no process of it behind.
mkfifo "$samples/never"
(
    while :; do
        sample
        read -r -t 30 _ <>"$samples/never" || true
    done
) </dev/null &
sampler=$!
started=$(date +%s)
status=0
if [ -n "$run_cpus" ]; then
    echo "stress: the command runs on cores $run_cpus"
    taskset -c "$run_cpus" "$@" || status=$?
else
    "$@" || status=$?
fi
sample
stop_load
echo "stress: the command ended with status $status after $(($(date +%s) - started)) s;" \
    "load average (1 min) during it: $(sort -n "$samples/load" | sed -n '1p;$p' | paste -sd- -)"
exit $status
