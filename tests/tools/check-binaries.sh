#!/usr/bin/env bash
# Checks that shipped programs are what a user's machine can run: the build's machine type, the
# Windows GUI subsystem, an embedded manifest that runs as invoker, and imports from Windows
# system DLLs only (no mingw runtime DLLs).
# Usage: check-binaries.sh OBJDUMP BITNESS EXE...
set -u
objdump=$1 bitness=$2
shift 2
case $bitness in
    32) format=pei-i386 ;;
    64) format=pei-x86-64 ;;
    *) echo "unknown bitness $bitness"; exit 2 ;;
esac
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|crypt32|wintrust|imagehlp|msvcrt|shlwapi|comctl32|version|ws2_32|bcrypt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
failed=0
fail() { echo "FAIL $1: $2"; failed=1; }
for exe in "$@"; do
    name=$(basename "$exe")
    [ -f "$exe" ] || { fail "$name" "missing"; continue; }
    "$objdump" -f "$exe" | grep -q "file format $format" || fail "$name" "not $format"
    headers=$("$objdump" -p "$exe")
    grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "$name" "not a GUI-subsystem program"
    while read -r dll; do
        lower=$(tr 'A-Z' 'a-z' <<<"$dll")
        grep -Eq "$system_dlls" <<<"$lower" || fail "$name" "imports $dll"
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "$name" "no asInvoker manifest"
    [ $failed -eq 0 ] && echo "ok $name ($format, GUI, system imports only, asInvoker)"
done
exit $failed
