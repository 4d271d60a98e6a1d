#!/usr/bin/env bash
# Runs one Windows program under Wine (in $WINEPREFIX) for a test, on the host and in the guest:
#   tests/tools/wine-bounded.sh PROGRAM [ARGUMENT...]
# - Its end is the end of this script, with its exit status. Its output reaches ours through
#   files, so nothing it leaves running (a process it started, a process of Wine's own that its
#   start launched) keeps our output open: a caller that reads our output to its end (CTest, a
#   node test, a pipe) sees that end as soon as the program has ended.
# - It is bounded: when it still runs after WREN_PROGRAM_BOUND seconds (default 900), the
#   backtrace of every thread of it and of every process started from it is printed, then they
#   are ended; exit status 124, with a line that names the program. A program that ends by
#   itself while that report is taken keeps its own exit status.
# - When the prefix's Wine server ends while the program runs (it crashes at times), the run is
#   ended within 5 s and says so; exit status 125.
# - Ended by TERM or INT, it ends the program and every process started from it first.
# - It acts on the processes of this run only, never on another run's in the same prefix (other
#   tests run the same programs at the same time): see run_processes.
# - A crash names itself: the prefix starts no crash debugger (tests/tools/wine-settings.reg), so
#   a crashing program ends at once with its exception code, and Wine's report of the exception
#   (its kind, address and thread) is repeated at the end with the program's name.
# The backtraces need wrenprocesses.exe of the program's build (tests/tools/processes/): named by
# WREN_PROCESSES_TOOL, else beside the program; without it the report says so and the bound
# still ends the run.
set -uo pipefail
program=${1:?usage: wine-bounded.sh PROGRAM [ARGUMENT...]}
name=$(basename "${program//\\//}")
bound=${WREN_PROGRAM_BOUND:-900}
lister=${WREN_PROCESSES_TOOL:-$(dirname "${program//\\//}")/wrenprocesses.exe}
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-bounded.XXXXXX")
# The variable that marks this run's processes: the work folder's name is unique on the machine
# while the run lasts.
mark=WREN_BOUNDED_RUN=$work
pid= watchdog= relays=()

say() { echo "wine-bounded: $*" >&2; }

# The Unix ids of this run's processes. Under Wine every Windows process is a Unix process, and
# one that a Windows process starts gets that process's Unix environment (whatever Windows
# environment it was given), but not as its Unix child: Wine detaches it. So the mark in the
# program's environment finds the program and every process started from it, at any depth and
# after its parent has ended, and nothing that another run started. Left out: Wine's server and
# Wine's own programs (in the Windows folder: services, the desktop, ...), which the first
# program of a session starts for every program of the prefix.
run_processes() {
    local environ id command
    grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | while read -r environ; do
        id=${environ#/proc/}
        id=${id%/environ}
        case $(readlink "/proc/$id/exe" 2>/dev/null) in */wineserver*) continue ;; esac
        # A Windows process's command line is its Windows one.
        command=$(tr '\0' ' ' <"/proc/$id/cmdline" 2>/dev/null)
        command=${command#\"}
        command=${command#\\??\\}
        case ${command,,} in c:\\windows\\*) continue ;; esac
        echo "$id"
    done
}

# The Unix id of the prefix's Wine server, when exactly one runs (a Wine server crashes at times:
# docs/RELIABILITY.md, finding 24).
prefix_server() {
    local environ id ids=()
    for environ in $(grep -lzxF -- "WINEPREFIX=${WINEPREFIX:-}" /proc/[0-9]*/environ 2>/dev/null); do
        id=${environ#/proc/}
        id=${id%/environ}
        case $(readlink "/proc/$id/exe" 2>/dev/null) in */wineserver*) ids+=("$id") ;; esac
    done
    [ ${#ids[@]} -ne 1 ] || echo "${ids[0]}"
}

# Whether the program itself still has a thread that runs. A process whose first thread has ended
# shows no environment, so run_processes cannot find it by its mark (seen when a Wine server
# crashed under a program: a thread of it stayed, waiting for the server).
program_runs() {
    [ -n "$pid" ] && grep -hs '^State:' /proc/"$pid"/task/*/status | grep -qv 'Z'
}

# Ends this run's processes, again while any is left (one may just be starting another); says
# which did not end. Run in a subshell of its own, so that the shell, which waits for the
# program, does not report its end by a signal.
end_run() {
    local ids
    ids=$(
        for tries in {1..25}; do
            ids=$(run_processes)
            program_runs && ids+=" $pid"
            [ -n "$ids" ] || exit 0
            # shellcheck disable=SC2086 # one id per word
            kill -KILL $ids 2>/dev/null
            sleep 0.2
        done
        echo $ids
    )
    [ -z "$ids" ] || say "these processes of the run did not end: $ids"
}

stop_watchdog() {
    [ -n "$watchdog" ] || return 0
    # Its own process group: with it go the debugger and the lister of a report in progress.
    kill -TERM -- "-$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    watchdog=
}

# On a signal, whatever of the run still runs is ended by its mark: the program too when the
# signal came before its id was noted (the shell then waits for every child it has).
cleanup() {
    stop_watchdog
    if [ ! -f "$work/program-ended" ]; then
        end_run
        wait 2>/dev/null
    fi
    wait "${relays[@]}" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Lines of Wine's launcher about a missing 32-bit Wine on a 64-bit-only host: noise, not output.
filter_noise() {
    grep --line-buffered -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-arch' \
        -e 'apt-get install wine32' -e '^it looks like'
}

# Wine's debugger, fed commands on its input, bounded (it can itself hang on a starved machine).
winedbg_commands() { printf '%b' "$1" | timeout -k 5 120 wine winedbg 2>&1; }

# The backtrace of every thread of this run's Windows processes. Wine's debugger takes Windows
# ids: the lister gives those of the processes whose Windows environment holds the mark, which a
# process inherits from the one that started it (one given an environment of its own is ended
# with the others, without a backtrace). The debugger detaches again; end_run ends them.
name_hang() {
    say "$name still runs after ${bound} s, its bound; what each of its threads waits on:"
    if [ ! -f "$lister" ]; then
        say "no backtraces: $lister, which finds the run's Windows processes, is not there"
        return
    fi
    local processes process threads thread commands
    processes=$(wine "$lister" "$mark" 2>/dev/null </dev/null | tr -d '\r' | awk '{ print $1 }')
    threads=$(winedbg_commands 'info thread\n' | tr -d '\r')
    for process in $processes; do
        commands=
        for thread in $(echo "$threads" | awk -v p="$process" '
                /^[0-9a-f]+ / { mine = ($1 == p) } mine && /^\t/ { print $1 }'); do
            commands+="bt 0x$thread\n"
        done
        [ -n "$commands" ] || continue
        echo "--- process $process: $(echo "$threads" | awk -v p="$process" '$1 == p { $1 = ""; print }')" >&2
        winedbg_commands "attach 0x$process\n${commands}detach\n" |
            sed -e 's/^\(Wine-dbg>\)*//' -e '/^$/d' >&2
    done
}

# The program's output goes to files; tail relays them and ends once the program has ended and
# everything it wrote is out, whoever else still holds the files.
: >"$work/out"
: >"$work/err"
WREN_BOUNDED_RUN=$work wine "$@" <&0 >"$work/out" 2>"$work/err" &
pid=$!
tail -n +1 -s 0.2 --pid="$pid" -f "$work/out" &
relays+=($!)
tail -n +1 -s 0.2 --pid="$pid" -f "$work/err" | filter_noise >&2 &
relays+=($!)

# The watchdog waits in the shell itself (read on a pipe that no one writes), so a signal that
# ends it leaves nothing behind; it runs in a process group of its own, which stop_watchdog ends.
mkfifo "$work/never"
set -m
(
    set +m
    waited=0 server=
    while [ "$waited" -lt "$bound" ]; do
        step=$((bound - waited < 5 ? bound - waited : 5))
        read -r -t "$step" _ <>"$work/never"
        [ $? -gt 128 ] && [ ! -f "$work/program-ended" ] || exit 0
        waited=$((waited + step))
        # The program's server is the prefix's one while the program runs (looked up after the
        # program's start: a server that was ending as the run began may still be there before).
        if [ -z "$server" ]; then
            server=$(prefix_server)
        elif ! kill -0 "$server" 2>/dev/null; then
            touch "$work/server-ended"
            say "the prefix's Wine server (process $server) ended while $name ran, which no" \
                "process of the prefix survives; its run is ended"
            end_run
            exit 0
        fi
    done
    touch "$work/bound-reached"
    name_hang
    # The program's own end, if it came during the report, stands.
    [ -f "$work/program-ended" ] && exit 0
    touch "$work/ending"
    end_run
) &
watchdog=$!
set +m

wait "$pid" 2>/dev/null
status=$?
touch "$work/program-ended"
if [ -f "$work/server-ended" ]; then
    wait "$watchdog" 2>/dev/null
    status=125
elif [ -f "$work/bound-reached" ]; then
    wait "$watchdog" 2>/dev/null
    if [ -f "$work/ending" ] && [ $status -eq 137 ]; then
        status=124
        say "$name ended at its bound of ${bound} s (backtraces above)"
    else
        say "$name ended by itself with exit status $status while its hang report was taken"
    fi
fi
stop_watchdog
wait "${relays[@]}" 2>/dev/null
relays=()
# Wine's report of an unhandled exception (in the program or in a process it started), again at
# the end where a reader of a long output looks first.
grep '^wine: Unhandled' "$work/err" | sed 's/, starting debugger\.\.\.$//' | while read -r report; do
    say "while $name ran (exit status $status): ${report#wine: }"
done
exit $status
