#!/usr/bin/env bash
# Checks that the shipped 32-bit host hands the engine byte for byte the texts of the 64-bit
# host: the ipcRenderer extension text and the wheel scripts (for the start switches of each
# listener mode that does not read the machine's wheel setting, and for a lines update). Both
# texts come from the test engine's traces: the 64-bit Wrenhost.exe runs under the host's Wine,
# the 32-bit one in a guest.
#   tests/guest/host-texts.sh ROOT      (ROOT: the source root holding build/win32 and build/win64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$1" && pwd)
work=$root/build/win32/guest/host-texts
rm -rf "$work"
mkdir -p "$work/64" "$work/32"
winpath() { echo "Z:${1//\//\\}"; }
cat >"$work/scenario.jsonl" <<'SCENARIO'
{"op":"webkit_initialized"}
{"op":"context_created","frame":"main"}
{"op":"process_message","frame":"main","name":"wmWheelScrollLines","args":[{"type":"int","value":4}]}
SCENARIO
variants=("3 1" "7 2" "1 1")

# The same runs on both sides: one renderer per variant, its trace in <side>/<n>.jsonl.
job=$work/job.sh
{
    echo '#!/bin/sh'
    echo ". '$here/session.sh'"
    echo "export WREN_TEST_ENGINE_SCENARIO='$(winpath "$work/scenario.jsonl")'"
    n=0
    for v in "${variants[@]}"; do
        set -- $v
        echo "WREN_TEST_ENGINE_TRACE='$(winpath "$work/32/$n.jsonl")' wine '$root/build/win32/bin/Wrenhost.exe'" \
            "--type=renderer '--wm-cef-dir=$(winpath "$root/build/win32/testengine")'" \
            "--wm-wheel-lines=$1 --wm-wheel-listener=$2 || exit \$?"
        n=$((n + 1))
    done
} >"$job"
"$here/run.sh" --timeout 600 --share "$root" --out "$work/guest" "$job"

n=0
for v in "${variants[@]}"; do
    set -- $v
    WREN_TEST_ENGINE_SCENARIO=$(winpath "$work/scenario.jsonl") \
        WREN_TEST_ENGINE_TRACE=$(winpath "$work/64/$n.jsonl") \
        "$root/build/win64/wine-run" "$root/build/win64/bin/Wrenhost.exe" --type=renderer \
        "--wm-cef-dir=$(winpath "$root/build/win64/testengine")" \
        "--wm-wheel-lines=$1" "--wm-wheel-listener=$2" </dev/null >/dev/null
    n=$((n + 1))
done

python3 - "$work" "${#variants[@]}" <<'PYTHON'
import json, sys
work, count = sys.argv[1], int(sys.argv[2])
def texts(side, n):
    events = [json.loads(l) for l in open(f"{work}/{side}/{n}.jsonl", encoding="utf-8") if l.strip()]
    extension = [e["code"] for e in events if e["event"] == "register_extension"]
    scripts = [e["code"] for e in events if e["event"] == "execute_java_script"]
    return extension, scripts
failed = 0
for n in range(count):
    e32, s32 = texts("32", n)
    e64, s64 = texts("64", n)
    for what, a, b in (("extension text", e32, e64), ("wheel scripts", s32, s64)):
        if not b:
            print(f"host texts: run {n}: the 64-bit host handed no {what}"); failed = 1
        elif [t.encode() for t in a] != [t.encode() for t in b]:
            print(f"host texts: run {n}: the 32-bit host's {what} differ from the 64-bit host's "
                  f"({[len(t) for t in a]} against {[len(t) for t in b]} characters)"); failed = 1
        else:
            print(f"host texts: run {n}: {what} identical ({sum(len(t.encode()) for t in a)} bytes)")
sys.exit(failed)
PYTHON
