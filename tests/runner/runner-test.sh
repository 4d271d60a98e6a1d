#!/usr/bin/env bash
# The test runner (tests/tools/wine-bounded.sh, through the build's wine-run) ends with its
# program, whatever the program leaves behind, names a crash and names where a hang waits; at a
# bound and on TERM it ends the program and the processes started from it, and no other run's:
#   runner-test.sh WINE_RUN FIXTURE
# FIXTURE is wrenrunnerfixture.exe. Each case reads the runner's output through a pipe, as CTest
# does, under a bound of its own, and prints PASS or FAIL with what it saw.
#
# Other tests of this build run the same fixture's prefix at the same time, and another clone's
# runner test runs its own copy: this test touches only what it started. Every process of a case
# carries the case's own variable in its Unix environment (Wine passes a process's Unix
# environment on to every process it starts, though not as its Unix child), so the fixture's
# processes of a case are found by it and by nothing else; the runners are known by their ids.
set -uo pipefail
wine_run=$1 fixture=$2
work=$(mktemp -d)
failures=0
runners=() # the runners started in the background

# The Unix ids of the fixture's processes that CASE started and that still run: processes of
# Wine's loader (not the runner's shell) with the case's variable and the fixture's name.
case_fixtures() {
    local environ id
    grep -lzxF -- "WREN_RUNNER_CASE=$work/$1" /proc/[0-9]*/environ 2>/dev/null |
        while read -r environ; do
            id=${environ#/proc/}
            id=${id%/environ}
            case $(readlink "/proc/$id/exe" 2>/dev/null) in */wineserver*) continue ;; */wine*) ;; *) continue ;; esac
            tr '\0' ' ' <"/proc/$id/cmdline" 2>/dev/null | grep -q 'wrenrunnerfixture\.exe' && echo "$id"
        done
}
count() { case_fixtures "$1" | wc -l; }
counts() { [ "$(count "$1")" = "$2" ]; } # CASE N: the case has N fixture processes

end_what_we_started() {
    local runner case
    for runner in "${runners[@]}"; do
        kill -TERM "$runner" 2>/dev/null
    done
    # The fixtures before the wait: a runner that failed to end its program waits for it.
    for case in "$work"/*.case; do
        [ -e "$case" ] || continue
        case=$(basename "$case" .case)
        # shellcheck disable=SC2046 # one id per word
        kill -KILL $(case_fixtures "$case") 2>/dev/null
    done
    wait 2>/dev/null
}
trap 'end_what_we_started; rm -rf "$work"' EXIT

# CASE [VAR=VALUE...] -- ARGUMENTS: sets command to the runner with the fixture and ARGUMENTS, in
# the environment of the case and VAR=VALUE...
runner() {
    local case=$1
    shift
    : >"$work/$case.case"
    command=(env "WREN_RUNNER_CASE=$work/$case")
    while [ "$1" != -- ]; do command+=("$1"); shift; done
    shift
    command+=("$wine_run" "$fixture" "$@")
}

# run CASE BOUND [VAR=VALUE...] -- ARGUMENTS: the runner with the fixture, its output read to its
# end through a pipe; sets status (the runner's), seconds (until the reader saw the end) and
# output (all of it).
run() {
    local case=$1 bound=$2
    shift 2
    local started
    runner "$case" "$@"
    started=$(date +%s.%N)
    timeout -k 5 "$bound" "${command[@]}" 2>&1 | cat >"$work/$case.out"
    status=${PIPESTATUS[0]}
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    output=$(cat "$work/$case.out")
}

# start CASE [VAR=VALUE...] -- ARGUMENTS: the runner in the background, its output into
# CASE.out; sets runner (its id).
start() {
    local case=$1
    shift
    runner "$case" "$@"
    "${command[@]}" >"$work/$case.out" 2>&1 &
    runner=$!
    runners+=("$runner")
}

# Whether the process ID has ended (a child not yet waited for is a zombie).
ended() { case $(ps -o stat= -p "$1" 2>/dev/null) in '' | Z*) return 0 ;; esac; return 1; }

# Waits up to 120 s until CONDITION (a command) holds.
wait_until() {
    local tries
    for tries in $(seq 600); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

check() { # NAME CONDITION-DESCRIPTION RESULT
    if [ "$3" = 0 ]; then
        echo "PASS $1: $2"
    else
        echo "FAIL $1: $2"
        echo "---- its output (exit status $status after ${seconds} s):"
        cat "$work/$1.out"
        echo "----"
        failures=$((failures + 1))
    fi
}
has() { grep -qF -- "$1" <<<"$output"; }

# A crash ends the program at once with its exception code (the low byte of 0xC0000005 under
# Wine), with Wine's one-line report repeated under the program's name; no crash debugger
# reports it (a debugger held the output open for as long as it ran).
run crash 120 -- crash
has crashing && [ "$status" = 5 ] &&
    has 'wine-bounded: while wrenrunnerfixture.exe ran (exit status 5): Unhandled page fault on write access to 0000000000000000' &&
    ! has 'Register dump' && ! has 'Backtrace:'
check crash "ends with the code of an access violation, named, without a crash debugger" $?

# A program that leaves a child holding its output: the reader sees the end when the program
# ends, not when the child does (in 600 s). A program's own end ends nothing else: the child
# still runs.
run linger 300 -- linger 600
has 'started a child that holds this output' && [ "$status" = 0 ] &&
    awk -v s="$seconds" 'BEGIN { exit !(s < 120) }' && counts linger 1
check linger "ends with the program although its child holds the output (${seconds} s), and leaves the child" $?

# Another run of the same program in the same prefix, which no case below may touch.
start bystander -- hold 900
bystander=$runner
wait_until grep -q holding "$work/bystander.out"
bystander_runs() { kill -0 "$bystander" 2>/dev/null && counts bystander 1; }

# A hang: at its bound the runner prints where each thread of the program and of its child waits
# (the fixture's own functions, from the test build's line tables), ends both and says so; the
# other run of the fixture is neither asked nor ended.
run hang 400 WREN_PROGRAM_BOUND=10 -- hang
has hanging && [ "$status" = 124 ] &&
    has 'wine-bounded: wrenrunnerfixture.exe still runs after 10 s, its bound' &&
    [ "$(grep -c '^--- process ' <<<"$output")" = 2 ] &&
    has 'HangForever' && has 'WaitForeverOnAThread' &&
    has 'wine-bounded: wrenrunnerfixture.exe ended at its bound of 10 s' &&
    counts hang 0 && bystander_runs
check hang "named where each thread of it and its child waits, then ended both and only them (${seconds} s)" $?

# A program that ends by itself while its hang report is taken keeps its own exit status.
run ends-during-report 400 WREN_PROGRAM_BOUND=10 -- notice-debugger 8
has 'a debugger runs: ending' && [ "$status" = 7 ] &&
    has 'wine-bounded: wrenrunnerfixture.exe still runs after 10 s, its bound' &&
    has 'wine-bounded: wrenrunnerfixture.exe ended by itself with exit status 7 while its hang report was taken' &&
    ! has 'ended at its bound'
check ends-during-report "keeps the exit status of a program that ended during its hang report" $?

# TERM, as CTest or a person sends it: the runner ends the program and its child (a Windows
# process that Wine detached from the Unix tree), and only them.
start term WREN_PROGRAM_BOUND=600 -- hang
wait_until counts term 2
started=$(date +%s.%N)
kill -TERM "$runner"
wait "$runner"
status=$?
seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
[ "$status" = 143 ] && counts term 0 && bystander_runs
check term "ended by TERM, it ended the program and its child, and only them (${seconds} s)" $?

# TERM at any moment of a runner's start leaves nothing of the runner behind: its helpers are
# in its session (setsid makes the runner the leader of one, by its id), the fixture's processes
# carry the case's variable.
leftovers=
for delay in 0 0.05 0.1 0.2 0.4 0.8 1.6; do
    runner "term-at-$delay" WREN_PROGRAM_BOUND=600 -- hang
    setsid "${command[@]}" >"$work/term-at-$delay.out" 2>&1 &
    runner=$!
    runners+=("$runner")
    sleep "$delay"
    kill -TERM "$runner"
    if ! wait_until ended "$runner"; then
        leftovers+=" after ${delay} s: the runner did not end within 120 s of TERM;"
        continue
    fi
    wait "$runner"
    sleep 0.5
    # Processes of the session that still run (an ended one may wait a moment to be reaped).
    left=$(ps -o pid=,stat= -s "$runner" | awk '$2 !~ /^Z/ { printf "%s ", $1 }')
    left+=$(case_fixtures "term-at-$delay" | tr '\n' ' ')
    [ -z "$left" ] || leftovers+=" after ${delay} s: $left($(ps -o pid=,stat=,args= -p "$(echo $left | tr ' ' ,)" 2>/dev/null | tr '\n' ';'))"
done
output=$leftovers status=- seconds=-
echo "$leftovers" >"$work/term-at-once.out"
[ -z "$leftovers" ] && bystander_runs
check term-at-once "TERM at 0 to 1.6 s after the start left nothing behind" $?

[ $failures -eq 0 ]
