#!/usr/bin/env bash
# Runs every benchmark executable of a build folder.
set -euo pipefail
build_dir=${1:-build}
found=0
for bench in "$build_dir"/bench/bench_*; do
    [[ -x "$bench" ]] || continue
    found=1
    echo "== $(basename "$bench")"
    "$bench"
done
[[ $found == 1 ]] || echo "no benchmarks built"
