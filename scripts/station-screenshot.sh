#!/usr/bin/env bash
# Takes docs/station.png: the station page after five simulated cases were
# burned at once over the emulated 115200-baud wire and verified: two carry
# the bundle's versions, one came back with its old ones, one was pulled out
# mid-burn and one stayed attached but never acknowledged a packet: each
# row's reason reads without hovering; the verified rows show the versions
# their cases came back with, the unchanged one names its units. A sixth port
# never answers: its row says so. Runs the real tool under Xvfb and drives it with xdotool.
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

# Four cases of one model, each behind a link of its own so that it can come
# back after applying the package; the acknowledgement delays spread their
# progress. Burns are verified (60 s): the first two come back with the
# bundle's versions, the fourth with its old ones, and the third hangs up
# after packet 15 as if its cable were pulled. The sixth stays silent.
# shellcheck source=demo-cases.sh
source "$root/scripts/demo-cases.sh"
# Short link names: the port column shows them whole.
cases=$(mktemp -d /tmp/cases.XXXX)
trap 'rm -rf "$cases"; end_session' EXIT
applies=(--apply-ms 300 --reboot-ms 1500)
new_versions=(--versions-after 1.0.0.4,1.0.0.4,1.0.0.4,1.0.0.5)
start_demo_cases "$sim" "$root" "$work" \
    --device --serial 7K30A20201210001 --link "$cases/a" "${applies[@]}" "${new_versions[@]}" \
    --device --serial 7K30A20201210002 --link "$cases/b" --ack-delay-ms 25 "${applies[@]}" \
        "${new_versions[@]}" \
    --device --serial 7K30A20201210003 --link "$cases/c" --ack-delay-ms 10 --hangup-after 15 \
    --device --serial 7K30A20201210004 --link "$cases/d" --ack-delay-ms 50 "${applies[@]}" \
    --device --serial 7K30A20201210005 --link "$cases/e" --ack-delay-ms 10 --drop-ack-always 20 \
    --device --serial 7K30A20201210006 --link "$cases/f" --silent
bundle_ini=$demo_bundle_ini
use_language "$work"
printf '\n[station]\nverify_after_s=60\n' >>"$work/ini/7K30A_upgrader.ini"

start_tool "$work"
choose_config "$bundle_ini"

# 多机烧录 in the title bar; on the station page 刷新, then 全部烧录.
sleep 0.5
click_at 530 25
wait_log "show the station page"
sleep 0.5
click_at 809 144
wait_log "station refresh found 5 cases"
sleep 0.3
click_at 904 144
wait_log "station burn all"
# Every burn and its verification ended: verified, versions unchanged, pulled out.
wait_log "station burn on" 5
sleep 0.5
shot "$out_dir/station$shot_suffix.png"
close_tool
echo "screenshot: $out_dir/station$shot_suffix.png"
