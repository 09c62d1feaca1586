#!/usr/bin/env bash
# Runs every fuzz target for a bounded time. The seeds in fuzz/corpus/ stay
# untouched; what a run learns goes to a working corpus in the build folder.
# Usage: run-fuzzers.sh [build-dir] [seconds-per-target] [extra libFuzzer flags...]
# FUZZ_TARGETS="packer decoder" limits the run to some targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: fuzz_packer changes the current folder while a run lasts.
build_dir=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
status=0
for name in ${FUZZ_TARGETS:-decoder packer package_check}; do
    bin="$build_dir/fuzz/fuzz_$name"
    [[ -x "$bin" ]] || { echo "missing $bin"; status=1; continue; }
    work="$build_dir/corpus-$name"
    mkdir -p "$work" "$build_dir/crashes-$name"
    echo "== fuzz_$name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build_dir/crashes-$name/" "$@" "$work" "$root/fuzz/corpus/$name" \
        2>"$build_dir/fuzz_$name.log"; then
        echo "fuzz_$name found a crash: see $build_dir/crashes-$name/ and $build_dir/fuzz_$name.log"
        status=1
    fi
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build_dir/fuzz_$name.log" || true
done
exit $status
