#!/usr/bin/env bash
# Builds the native fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for SECONDS
# (default 300), all of them side by side. The test command runs them briefly; run this for a
# longer search:
#   ./scripts/fuzz.sh 1800
# Corpora are kept in build/fuzz/corpus/<target>; a crash stops with the reproducer's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
dir=$root/build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$dir" >/dev/null
# Runs one target and prints its verdict; the targets run side by side.
fuzz_one() {
    local target=$1 name corpus log runs check samples status=0
    name=$(basename "$target")
    corpus=$dir/corpus/$name
    mkdir -p "$corpus" "$dir/crashes"
    local seeds=()
    [ -d "$root/tests/fuzz/seeds/$name" ] && seeds=("$root/tests/fuzz/seeds/$name")
    log=$dir/$name.log
    if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/crashes/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' || echo '?')
        echo "fuzz: $name: $runs executions in ${seconds}s, no finding"
        # A target with a JavaScript companion writes its texts for every corpus input once
        # more (libFuzzer's -runs=0 replays the corpus) and node parses and runs them.
        check=$root/tests/fuzz/$name.check.mjs
        if [ -f "$check" ]; then
            samples=$dir/samples/$name
            rm -rf "$samples" && mkdir -p "$samples"
            WREN_FUZZ_SAMPLE_DIR=$samples "$target" -runs=0 "$corpus" "${seeds[@]}" \
                >"$dir/$name.replay.log" 2>&1 || status=1
            node "$check" "$samples" || status=1
        fi
    else
        echo "fuzz: $name: FINDING (see $log and $dir/crashes/)"
        tail -30 "$log"
        status=1
    fi
    return $status
}

pids=()
outputs=()
for target in "$dir"/fuzz_*; do
    [ -x "$target" ] || continue
    out=$dir/$(basename "$target").verdict
    fuzz_one "$target" >"$out" 2>&1 &
    pids+=($!)
    outputs+=("$out")
done
status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "${outputs[$i]}"
done
exit $status
