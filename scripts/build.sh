#!/usr/bin/env bash
# Builds both targets: build/win32 (the shipped 32-bit build) and build/win64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
for target in win32:mingw-i686 win64:mingw-x86_64; do
    dir=$root/build/${target%%:*}
    toolchain=$root/cmake/${target##*:}.cmake
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
    fi
    cmake --build "$dir" -j "$jobs"
done
echo "built: $root/build/win32/bin and $root/build/win64/bin"
