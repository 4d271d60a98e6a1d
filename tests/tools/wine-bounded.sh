#!/usr/bin/env bash
# Runs one Windows program under Wine (in $WINEPREFIX) for a test, on the host and in the guest:
#   tests/tools/wine-bounded.sh PROGRAM [ARGUMENT...]
# - Its end is the end of this script, with its exit status. Its output reaches ours through
#   files, so nothing it leaves running (a process it started, a process of Wine's own that its
#   start launched) keeps our output open: a caller that reads our output to its end (CTest, a
#   node test, a pipe) sees that end as soon as the program has ended.
# - It is bounded: when it still runs after WREN_PROGRAM_BOUND seconds (default 900), the
#   backtrace of every thread of it and of every process under it in Wine's process tree is
#   printed, then they are ended; exit status 124, with a line that names the program.
# - A crash names itself: the prefix starts no crash debugger (tests/tools/wine-settings.reg), so
#   a crashing program ends at once with its exception code, and Wine's report of the exception
#   (its kind, address and thread) is repeated at the end with the program's name.
set -uo pipefail
program=${1:?usage: wine-bounded.sh PROGRAM [ARGUMENT...]}
name=$(basename "${program//\\//}")
bound=${WREN_PROGRAM_BOUND:-900}
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-bounded.XXXXXX")
pid= watchdog= relays=()

say() { echo "wine-bounded: $*" >&2; }

cleanup() {
    [ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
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

# The Windows process ids (hex) of the processes named like the program and of every process
# under one of them, from the process tree that "info process" prints: a line per process, its
# id after one column of marks, its children below it with a deeper "\_ ".
program_processes() {
    winedbg_commands 'info process\n' | tr -d '\r' | awk -v name="$name" -v q="'" '
        BEGIN { under = -1 }
        { sub(/^Wine-dbg>/, "") }
        /^[ =][0-9a-f]+ / {
            id = substr($0, 2, 8)
            exe = substr($0, index($0, q) + 1); exe = substr(exe, 1, index(exe, q) - 1)
            depth = index($0, "\\_")
            if (under >= 0 && depth <= under) under = -1
            if (under < 0 && tolower(exe) == tolower(name)) under = depth
            if (under >= 0) print id
        }'
}

name_hang() {
    say "$name still runs after ${bound} s, its bound; what each of its threads waits on:"
    local processes threads commands=
    processes=$(program_processes)
    threads=$(winedbg_commands 'info thread\n' | tr -d '\r')
    for process in $processes; do
        for thread in $(echo "$threads" | awk -v p="$process" '
                /^[0-9a-f]+ / { mine = ($1 == p) } mine && /^\t/ { print $1 }'); do
            commands+="bt 0x$thread\n"
        done
        [ -n "$commands" ] || continue
        echo "--- process $process: $(echo "$threads" | awk -v p="$process" '$1 == p { $1 = ""; print }')" >&2
        winedbg_commands "attach 0x$process\n${commands}kill\n" | sed -e "s/^Wine-dbg>//" -e "/^$/d" >&2
        commands=
    done
    kill -KILL "$pid" 2>/dev/null
    say "$name ended at its bound of ${bound} s (backtraces above)"
}

# The program's output goes to files; tail relays them and ends once the program has ended and
# everything it wrote is out, whoever else still holds the files.
: >"$work/out"
: >"$work/err"
wine "$@" <&0 >"$work/out" 2>"$work/err" &
pid=$!
tail -n +1 -s 0.2 --pid="$pid" -f "$work/out" &
relays+=($!)
tail -n +1 -s 0.2 --pid="$pid" -f "$work/err" | filter_noise >&2 &
relays+=($!)

# The watchdog's sleep holds none of our output, so it never outlives us on a caller's pipe.
(
    trap - EXIT
    sleep "$bound" </dev/null >/dev/null 2>&1 &
    trap 'kill $! 2>/dev/null; exit 0' TERM
    wait $!
    touch "$work/bound-reached"
    name_hang
) &
watchdog=$!

wait "$pid"
status=$?
pid=
if [ -f "$work/bound-reached" ]; then
    wait "$watchdog" 2>/dev/null
    status=124
fi
kill "$watchdog" 2>/dev/null
wait "$watchdog" 2>/dev/null
watchdog=
wait "${relays[@]}" 2>/dev/null
relays=()
# Wine's report of an unhandled exception (in the program or in a process it started), again at
# the end where a reader of a long output looks first.
grep '^wine: Unhandled' "$work/err" | sed 's/, starting debugger\.\.\.$//' | while read -r report; do
    say "while $name ran (exit status $status): ${report#wine: }"
done
exit $status
