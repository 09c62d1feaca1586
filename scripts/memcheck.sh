#!/usr/bin/env bash
# valgrind memcheck over one refresh and one full burn through the real main
# window (offscreen platform, box-sim as the device). Prints the summary lines.
set -euo pipefail
build_dir=${1:-build}
log="$build_dir/memcheck.log"
cd "$build_dir"
QT_QPA_PLATFORM=offscreen valgrind --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=30 \
    --log-file=memcheck.log \
    ./tests/tst_mainwindow_flow refresh_finds_both_devices full_burn_from_the_window
cd - >/dev/null
echo "== memcheck summary ($log)"
grep -E "Invalid (read|write)|definitely lost:|indirectly lost:|ERROR SUMMARY" "$log" || true
echo "== where each definite leak was allocated"
grep -A12 "definitely lost in" "$log" || echo "none"
