#!/usr/bin/env bash
# The host's part of the demonstration (after scripts/build.sh): Wrenhost.exe plays a renderer
# scenario under Wine against the test engine, then its wheel script takes one notch in headless
# Chromium; the before/after screenshots go to build/demo/wheel/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/demo/wheel
if [ ! -f "$root/build/win64/testengine/libcef.dll" ]; then
    echo "demo-host: build/win64/testengine/libcef.dll is missing; run scripts/build.sh first" >&2
    exit 1
fi
cd "$root/tests/browser"
WREN_BUILD_DIR=$root/build/win64 node wheel-demo.mjs "$out"
echo "demo-host: before/after screenshots in $out"
