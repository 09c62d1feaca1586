#!/usr/bin/env bash
# Takes docs/station.png: the station page with four simulated cases burning
# at once over the emulated 115200-baud wire, one of them pulled out
# mid-burn. Runs the real tool under Xvfb and drives it with xdotool.
#
# usage: scripts/station-screenshot.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  default: build      OUT_DIR  default: docs
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=x-session.sh
source "$root/scripts/x-session.sh"
for_each_language "$0" "$@"
begin_session "${1:-$root/build}" "${2:-$root/docs}" python3
start_xvfb

# Four cases of one model; the acknowledgement delays spread their progress,
# and the third hangs up after packet 15 as if its cable were pulled.
mkdir -p "$work/received"
"$sim" --wire-time --path-file "$work/ports.txt" --out-dir "$work/received" \
    --device --serial 7K30A20201210001 \
    --device --serial 7K30A20201210002 --ack-delay-ms 25 \
    --device --serial 7K30A20201210003 --ack-delay-ms 10 --hangup-after 15 \
    --device --serial 7K30A20201210004 --ack-delay-ms 50 >"$work/box-sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/ports.txt" ]] && break; sleep 0.1; done
[[ -s "$work/ports.txt" ]] || { echo "box-sim did not start; see $work/box-sim.log" >&2; exit 1; }
mapfile -t ports <"$work/ports.txt"
bundle_ini=$(python3 "$root/scripts/make-demo-bundle.py" "$work" "${ports[@]}")
use_language "$work"

# Waits (up to 30 s) until the tool's log has COUNT lines with TEXT.
wait_log() {
    local text=$1 count=${2:-1}
    for _ in $(seq 300); do
        (( $(grep -c -F -- "$text" "$work/debuglog.txt" 2>/dev/null || true) >= count )) && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$text' in the tool's log" >&2
    exit 1
}

start_tool "$work"
choose_config "$bundle_ini"

# 多机烧录 in the title bar; on the station page 刷新, then 全部烧录.
sleep 0.5
click_at 530 25
wait_log "show the station page"
sleep 0.5
click_at 809 144
wait_log "station refresh found 4 cases"
sleep 0.3
click_at 904 144
wait_log "station burn all"
# The pulled-out case has failed; the others are on their way.
wait_log "ended with -"
sleep 1.5
shot "$out_dir/station$shot_suffix.png"

# Let the others finish, then close the tool with its "×".
wait_log "ended with" 4
click_at 1035 25
rc=0
wait "$app_pid" || rc=$?
echo "the tool ended with exit code $rc"
echo "screenshot: $out_dir/station$shot_suffix.png"
