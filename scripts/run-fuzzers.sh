#!/usr/bin/env bash
# Runs every fuzz target for a bounded time. The seeds in fuzz/corpus/ stay
# untouched; what a run learns goes to a working corpus in the build folder.
set -euo pipefail
build_dir=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for name in decoder packer package_check; do
    bin="$build_dir/fuzz/fuzz_$name"
    [[ -x "$bin" ]] || { echo "missing $bin"; status=1; continue; }
    work="$build_dir/corpus-$name"
    mkdir -p "$work" "$build_dir/crashes-$name"
    echo "== fuzz_$name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build_dir/crashes-$name/" "$work" "$root/fuzz/corpus/$name" \
        2>"$build_dir/fuzz_$name.log"; then
        echo "fuzz_$name found a crash: see $build_dir/crashes-$name/"
        status=1
    fi
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build_dir/fuzz_$name.log" || true
done
exit $status
