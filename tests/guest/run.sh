#!/usr/bin/env bash
# Boots the emulated 32-bit machine (tests/guest/image.sh builds it when absent) with a host
# folder shared into it at the same path, runs one job (a shell script) in it and prints the
# job's output; exits with the job's exit status. Every run is bounded: the emulator is stopped
# by its process id when the time is up and on every other way out. A guest that does not boot
# or a job that does not report is a failure (exit 125) with a message naming the console log.
#   tests/guest/run.sh [--timeout SECONDS] [--smp N] [--memory MB] --share DIR --out DIR JOB
# OUT (inside DIR) receives job.log, status, boot-seconds and the guest's console.log.
# The guest has --smp processors, else WREN_GUEST_SMP, else what scripts/test-plan.sh gives it,
# and never more than the cores this process may use: each emulated processor keeps a core busy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
timeout=600 smp=${WREN_GUEST_SMP:-} memory=1536 share= out=
while [ $# -gt 1 ]; do
    case $1 in
    --timeout) timeout=$2 ;;
    --smp) smp=$2 ;;
    --memory) memory=$2 ;;
    --share) share=$2 ;;
    --out) out=$2 ;;
    *) break ;;
    esac
    shift 2
done
job=${1:?usage: run.sh [--timeout S] [--smp N] [--memory MB] --share DIR --out DIR JOB}
[ -n "$share" ] && [ -n "$out" ] || { echo "guest: --share and --out are required" >&2; exit 2; }
plan=$("$here/../../scripts/test-plan.sh")
cores=$(echo "$plan" | grep -Eo 'cores=[0-9]+' | cut -d= -f2)
[ -n "$smp" ] || smp=$(echo "$plan" | grep -Eo 'guest_smp=[0-9]+' | cut -d= -f2)
[ "$smp" -le "$cores" ] || smp=$cores
share=$(cd "$share" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
case "$share$out$job" in
*[[:space:]]*) echo "guest: paths with spaces cannot go on the kernel command line" >&2; exit 2 ;;
esac
case $out/ in
"$share"/*) ;;
*) echo "guest: the output folder $out is not inside the share $share" >&2; exit 2 ;;
esac

initrd=${WREN_GUEST_INITRD:-$("$here/image.sh" --initrd)}
image=$(dirname "$initrd")
console=$out/console.log
rm -f "$out/status" "$out/job.log" "$out/boot-seconds" "$console" "$out"/console-failed-boot-*.log
snapshot=(-snapshot)
[ "${WREN_GUEST_WRITABLE:-0}" = 1 ] && snapshot=()

pid=
stop_guest() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
}
trap stop_guest EXIT
trap 'stop_guest; exit 130' INT TERM

# no_timer_check: the kernel's check of the timer interrupt at boot runs against the clock, and an
# emulated processor on a busy machine can miss it ("IO-APIC + timer doesn't work", a panic).
start_guest() {
    qemu-system-i386 -M pc -accel tcg,thread=multi -cpu max,smap=off -smp "$smp" -m "$memory" \
        -nic none -no-reboot "${snapshot[@]}" -display none -monitor none -serial stdio \
        -kernel "$image/vmlinuz" -initrd "$initrd" \
        -append "console=ttyS0 quiet panic=1 no_timer_check wren.share=$share wren.job=$job wren.out=$out" \
        -drive "file=$image/root.img,format=raw,if=virtio" \
        -virtfs "local,path=$share,mount_tag=host,security_model=none,id=host" \
        -device virtio-rng-pci </dev/null >"$console" 2>&1 &
    pid=$!
}

# Waits for the guest to end; past the deadline stops it and exits 125 with what it knows.
wait_for_guest() {
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            stop_guest
            if [ -f "$out/boot-seconds" ]; then
                echo "guest: the job $job did not end within ${timeout} s; stopped the guest" \
                    "(console: $console, job output: $out/job.log)" >&2
                [ -f "$out/job.log" ] && tail -n 40 "$out/job.log" >&2
            else
                echo "guest: the guest did not boot within ${timeout} s; stopped it (console: $console)" >&2
            fi
            exit 125
        fi
        sleep 0.2
    done
    stop_guest
}

# The emulated kernel has been seen to panic while it boots, before any job runs (a fault in the
# kernel's own allocator under a loaded emulator, "Attempted to kill the idle task"). A guest
# that ended without starting its job ran nothing, so it is booted again, twice at most; the
# console of each failed boot is kept beside the log.
started=$(date +%s.%N)
deadline=$(($(date +%s) + timeout))
for boot in 1 2 3; do
    start_guest
    wait_for_guest
    [ ! -f "$out/boot-seconds" ] && [ "$boot" -lt 3 ] || break
    mv "$console" "$out/console-failed-boot-$boot.log"
    echo "guest: the guest ended before its job started (boot $boot; console:" \
        "$out/console-failed-boot-$boot.log); booting it again" >&2
    grep -m 3 -E 'panic|BUG|Oops' "$out/console-failed-boot-$boot.log" >&2 || true
done
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
if [ ! -f "$out/boot-seconds" ]; then
    echo "guest: the guest did not boot (console: $console)" >&2
    tail -n 20 "$console" >&2 || true
    exit 125
fi
if [ ! -s "$out/status" ]; then
    echo "guest: the job $job did not report an exit status (console: $console," \
        "job output: $out/job.log)" >&2
    tail -n 20 "$console" >&2 || true
    exit 125
fi
cat "$out/job.log"
status=$(cat "$out/status")
# The guest wrote boot-seconds when the job started and status when it ended: the files' times
# (the host's clock) give the job's own time.
job_seconds=$(($(stat -c %Y "$out/status") - $(stat -c %Y "$out/boot-seconds")))
echo "boot=$(cat "$out/boot-seconds") job=$job_seconds whole=$elapsed status=$status" >"$out/times"
echo "guest: job $(basename "$job") ended with exit status $status (boot $(cat "$out/boot-seconds") s," \
    "job ${job_seconds} s, whole run ${elapsed} s)" >&2
exit "$status"
