#!/usr/bin/env bash
# Checks that programs are what a user's machine can run, and run safely: the build's machine
# type, imports from Windows system DLLs only (no mingw runtime DLLs) and, for shipped programs,
# the Windows GUI subsystem and an embedded manifest that runs as invoker.
# Usage: check-binaries.sh OBJDUMP BITNESS [--known-dlls-only] [--tool] EXE...
#   --known-dlls-only  the programs after it import KnownDLLs only: DLLs that Windows loads from
#                      the system folder whatever the program's folder holds, so that no DLL
#                      planted beside the program is loaded as one of its imports
#   --tool             the programs after it are tools for people (console programs without a
#                      manifest): machine type and imports only
set -u
objdump=$1 bitness=$2
shift 2
case $bitness in
    32) format=pei-i386 ;;
    64) format=pei-x86-64 ;;
    *) echo "unknown bitness $bitness"; exit 2 ;;
esac
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|crypt32|wintrust|imagehlp|msvcrt|shlwapi|comctl32|version|ws2_32|bcrypt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
# KnownDLLs of every supported Windows (7 to 11, both bitnesses), and ntdll, which is never looked
# up. The list shrank over the releases: only names on it in all of them count.
known_dlls='^(advapi32|clbcatq|comdlg32|difxapi|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|user32|wldap32|ws2_32|ntdll)\.dll$'
known_only=0 tool=0
failed=0
fail() { echo "FAIL $1: $2"; failed=1; }
for exe in "$@"; do
    case $exe in
        --known-dlls-only) known_only=1; continue ;;
        --tool) tool=1; continue ;;
    esac
    name=$(basename "$exe")
    [ -f "$exe" ] || { fail "$name" "missing"; continue; }
    before=$failed failed=0
    "$objdump" -f "$exe" | grep -q "file format $format" || fail "$name" "not $format"
    headers=$("$objdump" -p "$exe")
    while read -r dll; do
        lower=$(tr 'A-Z' 'a-z' <<<"$dll")
        grep -Eq "$system_dlls" <<<"$lower" || fail "$name" "imports $dll"
        if [ $known_only -eq 1 ]; then
            grep -Eq "$known_dlls" <<<"$lower" || fail "$name" "imports $dll, which is no KnownDLL"
        fi
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    what="$format, system imports only"
    [ $known_only -eq 1 ] && what="$format, KnownDLL imports only"
    if [ $tool -eq 0 ]; then
        grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "$name" "not a GUI-subsystem program"
        grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "$name" "no asInvoker manifest"
        what="$what, GUI, asInvoker"
    fi
    [ $failed -eq 0 ] && echo "ok $name ($what)"
    [ $before -eq 1 ] && failed=1
done
exit $failed
