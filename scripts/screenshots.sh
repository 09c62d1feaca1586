#!/usr/bin/env bash
# Takes the screenshots of docs/: the main window after a failed burn (its
# status line gives the reason), the refresh message, the direct-burn dialog
# after a burn and the burn history,
# in Chinese and (names ending in -en) in English. Runs the real tool under
# Xvfb against two simulated charging cases and drives it with xdotool.
#
# usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  default: build      OUT_DIR  default: docs
#   SHOTS_LANG=zh_CN|en            one language only
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=x-session.sh
source "$root/scripts/x-session.sh"
for_each_language "$0" "$@"
begin_session "${1:-$root/build}" "${2:-$root/docs}"
start_xvfb

# shellcheck source=demo-cases.sh
source "$root/scripts/demo-cases.sh"
# The demo's two cases; the second never acknowledges packet 3 but stays attached.
start_demo_cases "$sim" "$root" "$work" \
    --device --model 7K30A --serial 7K30A20201210001 \
    --device --model 7K30A-B --serial 7K30A20201210002 --unit-codes 1,1,1,1 \
        --rtx 1 --rx-rtx 1.0.0.2 --drop-ack-always 3
bundle_ini=$demo_bundle_ini
use_language "$work"
# The image for the direct burn; its path must contain "7K30".
fw_dir="$work/firmware"
mkdir -p "$fw_dir"
head -c 6000 /dev/urandom >"$fw_dir/7K30_box.bin"

start_tool "$work"

# Refresh: the page starts 110 px below the top, 刷新 sits at (900, 90) on it.
# The messages are dialogs titled "Dialog".
click_at 955 225
wait_window '^Dialog$'
shot "$out_dir/message$shot_suffix.png"
wait_window '^Dialog$' gone

# 升级配置: type the bundle's configuration into Qt's file dialog.
choose_config "$bundle_ini"

# The hidden entry: six quick presses on the title area.
xdotool mousemove "$((X + 500))" "$((Y + 60))" click --repeat 6 --delay 60 1
wait_window '^Dialog$'
# In the dialog (at +45, +10): 选择升级文件, then 开始烧入.
click_at $((45 + 805)) $((10 + 190))
wait_window "$title_firmware"
xdotool type --delay 5 "$fw_dir/7K30_box.bin"
xdotool key Return
wait_window "$title_firmware" gone
click_at $((45 + 465)) $((10 + 320))
# The result shows for five seconds once the file is through.
wait_log "finish send"
sleep 0.5
shot "$out_dir/direct-burn$shot_suffix.png"

# Close the dialog, then the tool with its "×": it ends with exit code 0.
click_at $((45 + 915)) $((10 + 105))
wait_window '^Dialog$' gone

# The second case in the device list (at (450, 91) on the page), then 开始烧录
# (at (900, 290)): it fails, the message keeps the code's text, the status
# line says why.
click_at 660 226
sleep 0.5
xdotool key Down Return
sleep 0.3
click_at 955 425
wait_log "ret = "
wait_window '^Dialog$'
sleep 0.3
xdotool key Escape
wait_window '^Dialog$' gone
sleep 0.3
shot "$out_dir/main-window$shot_suffix.png"

# 历史记录 in the title bar: the failed burn is its first row.
click_at 640 25
wait_window "$title_history"
shot_window "$title_history" "$out_dir/history$shot_suffix.png"
xdotool search --all --onlyvisible --pid "$app_pid" --name "$title_history" windowclose
wait_window "$title_history" gone
close_tool

echo "screenshots in $out_dir: main-window$shot_suffix.png message$shot_suffix.png" \
    "direct-burn$shot_suffix.png history$shot_suffix.png"
