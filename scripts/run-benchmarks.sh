#!/usr/bin/env bash
# Runs every benchmark executable of a build folder; fails when one fails.
set -euo pipefail
build_dir=${1:-build}
found=0
for bench in "$build_dir"/bench/bench_*; do
    # CMake's autogen folders sit beside the programs and match the pattern.
    [[ -f "$bench" && -x "$bench" ]] || continue
    found=1
    echo "== $(basename "$bench")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench"
done
[[ $found == 1 ]] || { echo "no benchmarks built"; exit 1; }
