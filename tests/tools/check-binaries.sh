#!/usr/bin/env bash
# Checks that programs are what a user's machine can run, and run safely: the build's machine
# type, imports from Windows system DLLs only (no mingw runtime DLLs) and, for shipped programs,
# the Windows GUI subsystem and an embedded manifest that runs as invoker. Every program must
# also carry the exploit mitigations that Windows and the engine's own build expect:
#   - DYNAMIC_BASE (ASLR), NX_COMPAT (DEP) and a relocation table (without one the system cannot
#     move the image, whatever DYNAMIC_BASE says);
#   - HIGH_ENTROPY_VA in a 64-bit program (ASLR over the whole 64-bit address space);
#   - the stack-protector runtime linked in (its report text, "stack smashing detected", is in
#     every program whose functions check stack cookies, also when the symbols are stripped);
#   - Wrenhost.exe, in which every child process of the client's engine runs, large-address-
#     aware, and the 32-bit one with a default stack reserve of at most 1 MiB (the engine's
#     threads that name no size get that reserve each).
# A program for users or support engineers must not carry the tests' fault injection
# (tests/faults/FaultInjection.h), which every program that links it names by its marker.
# Usage: check-binaries.sh OBJDUMP BITNESS [--known-dlls-only] [--tool] [--hardening-only]
#                          [--nothing-to-guard] EXE...
#   --known-dlls-only  the programs after it import KnownDLLs only: DLLs that Windows loads from
#                      the system folder whatever the program's folder holds, so that no DLL
#                      planted beside the program is loaded as one of its imports
#   --tool             the programs after it are tools for people (console programs without a
#                      manifest): machine type, imports and mitigations only
#   --hardening-only   the programs after it (tests, fixtures) are checked for machine type and
#                      mitigations only (they may carry the fault injection)
#   --nothing-to-guard the programs after it have no function that a stack cookie guards (no
#                      local array, no local whose address is taken), so the compiler put in no
#                      check and the runtime is not linked: that rule is left out for them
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
known_only=0 tool=0 hardening_only=0 nothing_to_guard=0
failed=0
fail() { echo "FAIL $1: $2"; failed=1; }

# The PE header's fields as objdump prints them (hexadecimal).
header_field() { sed -n "s/^$1[[:space:]]\{1,\}\(0x\)\{0,1\}\([0-9a-fA-F]*\).*/\2/p" <<<"$headers" | head -n 1; }

check_mitigations() {
    local name=$1 exe=$2 characteristics dll_characteristics relocations stack
    characteristics=$((16#$(header_field Characteristics)))
    dll_characteristics=$((16#$(header_field DllCharacteristics)))
    (( dll_characteristics & 0x40 )) || fail "$name" "no DYNAMIC_BASE (ASLR)"
    (( dll_characteristics & 0x100 )) || fail "$name" "no NX_COMPAT (DEP)"
    relocations=$(sed -n 's/^Entry 5 [0-9a-fA-F]\{1,\} \([0-9a-fA-F]\{1,\}\) Base Relocation Directory.*/\1/p' <<<"$headers")
    if (( characteristics & 0x1 )) || [ $((16#${relocations:-0})) -eq 0 ]; then
        fail "$name" "no relocation table"
    fi
    if [ "$bitness" = 64 ] && ! (( dll_characteristics & 0x20 )); then
        fail "$name" "no HIGH_ENTROPY_VA"
    fi
    [ $nothing_to_guard -eq 1 ] || grep -aq 'stack smashing detected' "$exe" ||
        fail "$name" "no stack-protector runtime"
    if [ "$name" = Wrenhost.exe ]; then
        (( characteristics & 0x20 )) || fail "$name" "not large-address-aware"
        if [ "$bitness" = 32 ]; then
            stack=$((16#$(header_field SizeOfStackReserve)))
            [ "$stack" -le $((1024 * 1024)) ] ||
                fail "$name" "default stack reserve $((stack / 1024)) KiB, more than 1 MiB"
        fi
    fi
}

for exe in "$@"; do
    case $exe in
        --known-dlls-only) known_only=1; continue ;;
        --tool) tool=1; continue ;;
        --hardening-only) hardening_only=1; continue ;;
        --nothing-to-guard) nothing_to_guard=1; continue ;;
    esac
    name=$(basename "$exe")
    [ -f "$exe" ] || { fail "$name" "missing"; continue; }
    before=$failed failed=0
    "$objdump" -f "$exe" | grep -q "file format $format" || fail "$name" "not $format"
    headers=$("$objdump" -p "$exe")
    check_mitigations "$name" "$exe"
    what="$format, ASLR, DEP"
    [ $nothing_to_guard -eq 1 ] || what="$what, stack cookies"
    if [ $hardening_only -eq 0 ]; then
        while read -r dll; do
            lower=$(tr 'A-Z' 'a-z' <<<"$dll")
            grep -Eq "$system_dlls" <<<"$lower" || fail "$name" "imports $dll"
            if [ $known_only -eq 1 ]; then
                grep -Eq "$known_dlls" <<<"$lower" || fail "$name" "imports $dll, which is no KnownDLL"
            fi
        done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
        what="$what, system imports only"
        ! grep -aq 'wren-fault-injection-for-tests-only' "$exe" ||
            fail "$name" "carries the tests' fault injection"
        what="$what, no fault injection"
        [ $known_only -eq 1 ] && what="$what, KnownDLL imports only"
        if [ $tool -eq 0 ]; then
            grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "$name" "not a GUI-subsystem program"
            grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "$name" "no asInvoker manifest"
            what="$what, GUI, asInvoker"
        fi
    fi
    [ $failed -eq 0 ] && echo "ok $name ($what)"
    [ $before -eq 1 ] && failed=1
done
exit $failed
