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
# shellcheck source=demo-cases.sh
source "$root/scripts/demo-cases.sh"
start_demo_cases "$sim" "$root" "$work" \
    --device --serial 7K30A20201210001 \
    --device --serial 7K30A20201210002 --ack-delay-ms 25 \
    --device --serial 7K30A20201210003 --ack-delay-ms 10 --hangup-after 15 \
    --device --serial 7K30A20201210004 --ack-delay-ms 50
bundle_ini=$demo_bundle_ini
use_language "$work"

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
close_tool
echo "screenshot: $out_dir/station$shot_suffix.png"
