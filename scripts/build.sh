#!/usr/bin/env bash
# Builds both targets through the CMake presets (CMakePresets.json): build/win32 (the shipped
# 32-bit build) and build/win64, tests included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" # the presets are read from here
jobs=${JOBS:-$(nproc)}
for target in win32 win64; do
    if [ ! -f "build/$target/build.ninja" ]; then
        cmake --preset "$target" >/dev/null
    fi
    cmake --build --preset "$target" -j "$jobs"
done
echo "built: $root/build/win32/bin and $root/build/win64/bin"
