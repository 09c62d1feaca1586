#!/usr/bin/env bash
# Runs the benchmark executables of a build folder; fails when one fails.
#   run-benchmarks.sh BUILD_DIR          every benchmark but the 10,000,000-row one
#   run-benchmarks.sh BUILD_DIR scale    only that one (bench_history_scale)
set -euo pipefail
build_dir=${1:-build}
mode=${2:-quick}
scale=bench_history_scale
found=0
for bench in "$build_dir"/bench/bench_*; do
    # CMake's autogen folders sit beside the programs and match the pattern.
    [[ -f "$bench" && -x "$bench" ]] || continue
    name=$(basename "$bench")
    if [[ $mode == scale ]]; then [[ $name == "$scale" ]] || continue
    else [[ $name != "$scale" ]] || continue
    fi
    found=1
    echo "== $name"
    started=$SECONDS
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench"
    echo "== $name took $((SECONDS - started)) s"
done
[[ $found == 1 ]] || { echo "no benchmarks built"; exit 1; }
