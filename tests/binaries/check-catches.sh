#!/usr/bin/env bash
# The binary check must catch each missing protection: the fixture built with every protection
# passes, and each fixture built without one fails with that finding, and with the findings of
# what the linker drops along with it (no relocations: no ASLR; no ASLR: no high-entropy ASLR),
# nothing else.
#   check-catches.sh FIXTURES CHECK OBJDUMP BITNESS
# FIXTURES holds one folder per row below, each with a Wrenhost.exe (tests/binaries/CMakeLists.txt).
set -u
fixtures=$1
shift
check=("$@")
bitness=${check[2]}
failures=0

# row | the check's findings on it, separated by ";" (empty: it passes) | bitness where the row
# applies (empty: both) | how the check takes it (empty: --hardening-only, as a test program)
rows=(
    "hardened||"
    "no-dynamic-base|no DYNAMIC_BASE (ASLR)|32"
    "no-dynamic-base|no DYNAMIC_BASE (ASLR);no HIGH_ENTROPY_VA|64"
    "no-nx-compat|no NX_COMPAT (DEP)|"
    "no-relocations|no DYNAMIC_BASE (ASLR);no relocation table|32"
    "no-relocations|no DYNAMIC_BASE (ASLR);no relocation table;no HIGH_ENTROPY_VA|64"
    "no-stack-protector|no stack-protector runtime|"
    "no-high-entropy-va|no HIGH_ENTROPY_VA|64"
    "not-large-address-aware|not large-address-aware|32"
    "large-stack|default stack reserve 4096 KiB, more than 1 MiB|32"
    # A test program may carry the fault injection; a program for people may not.
    "fault-injection|||"
    "fault-injection|carries the tests' fault injection||--tool"
    "hardened|||--tool"
)
# Rows of the other bitness that have no row of this one, and why.
declare -A why_not=(
    [no-high-entropy-va]="HIGH_ENTROPY_VA is a property of 64-bit programs"
    [not-large-address-aware]="the 64-bit linker marks every program large-address-aware and has no switch to leave it out"
    [large-stack]="the stack reserve rule is the 32-bit host's"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name finding only mode <<<"$row"
    if [ -n "$only" ] && [ "$only" != "$bitness" ]; then
        [ -z "${why_not[$name]:-}" ] || echo "SKIP $name: ${why_not[$name]}"
        continue
    fi
    output=$("${check[@]}" "${mode:---hardening-only}" "$fixtures/$name/Wrenhost.exe")
    status=$?
    findings=$(grep '^FAIL' <<<"$output")
    if [ -z "$finding" ]; then
        expected_status=0 expected=""
    else
        expected_status=1 expected=$(tr ';' '\n' <<<"$finding" | sed 's/^/FAIL Wrenhost.exe: /')
    fi
    if [ $status -eq $expected_status ] && [ "$findings" = "$expected" ]; then
        echo "PASS $name ${mode:---hardening-only}: ${finding:-no finding}" | sed 's/;/; /g'
    else
        echo "FAIL $name ${mode:---hardening-only}: exit $status (want $expected_status), findings:"
        echo "${findings:-    (none)}" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]
