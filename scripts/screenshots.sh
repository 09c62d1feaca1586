#!/usr/bin/env bash
# Takes the screenshots of docs/: the main window after a refresh, the
# refresh message, and the direct-burn dialog after a burn. Runs the real
# tool under Xvfb against two simulated charging cases and drives it with
# xdotool.
#
# usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  default: build      OUT_DIR  default: docs
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
out_dir=${2:-$root/docs}
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
app="$build_dir/src/7K30A_upgrader"
sim="$build_dir/sim/box-sim"
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x "$app" && -x "$sim" ]] || { echo "build the tool and box-sim first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n "${SHOTS_KEEP:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

# A display number nobody uses.
display=99
while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# The dialogs are translucent around their rounded panels; without a
# compositing manager those corners come out black.
if command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
fi

# shellcheck source=demo-cases.sh
source "$root/scripts/demo-cases.sh"
start_demo_cases "$sim" "$root" "$work"
bundle_ini=$demo_bundle_ini
# The image for the direct burn; its path must contain "7K30".
fw_dir="$work/firmware"
mkdir -p "$fw_dir"
head -c 6000 /dev/urandom >"$fw_dir/7K30_box.bin"

cd "$work"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

win=""
for _ in $(seq 50); do
    win=$(xdotool search --all --pid "$app_pid" --name '^Widget$' 2>/dev/null | head -n 1 || true)
    [[ -n "$win" ]] && break
    sleep 0.1
done
[[ -n "$win" ]] || { echo "the window did not show" >&2; exit 1; }
xdotool windowmove "$win" 100 60
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"   # X, Y, WIDTH, HEIGHT
crop="${WIDTH}x${HEIGHT}+${X}+${Y}"

# Clicks at a point of the main window, in window coordinates.
click_at() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; }
shot() { import -window root -crop "$crop" +repage "$1"; }
# Waits (up to 15 s) until a window of the tool with that title shows, or,
# with "gone", until none does.
wait_window() {
    local title=$1 want=${2:-shown}
    for _ in $(seq 150); do
        if xdotool search --all --onlyvisible --pid "$app_pid" --name "$title" >/dev/null 2>&1; then
            [[ $want == shown ]] && { sleep 0.4; return 0; }
        else
            [[ $want == gone ]] && { sleep 0.4; return 0; }
        fi
        sleep 0.1
    done
    echo "timed out waiting for window '$title' ($want)" >&2
    exit 1
}

# Refresh: the page starts 110 px below the top, 刷新 sits at (900, 90) on it.
# The messages are dialogs titled "Dialog".
click_at 955 225
wait_window '^Dialog$'
shot "$out_dir/message.png"
wait_window '^Dialog$' gone
shot "$out_dir/main-window.png"

# 升级配置: type the bundle's configuration into Qt's file dialog.
click_at 955 335
wait_window '选择升级配置文件'
xdotool type --delay 5 "$bundle_ini"
xdotool key Return
wait_window '选择升级配置文件' gone

# The hidden entry: six quick presses on the title area.
xdotool mousemove "$((X + 500))" "$((Y + 60))" click --repeat 6 --delay 60 1
wait_window '^Dialog$'
# In the dialog (at +45, +10): 选择升级文件, then 开始烧入.
click_at $((45 + 805)) $((10 + 190))
wait_window '选择升级文件'
xdotool type --delay 5 "$fw_dir/7K30_box.bin"
xdotool key Return
wait_window '选择升级文件' gone
click_at $((45 + 465)) $((10 + 320))
# The result shows for five seconds once the file is through.
for _ in $(seq 100); do
    grep -q "finish send" "$work/debuglog.txt" 2>/dev/null && break
    sleep 0.1
done
sleep 0.5
shot "$out_dir/direct-burn.png"

# Close the dialog, then the tool with its "×": it ends with exit code 0.
click_at $((45 + 915)) $((10 + 105))
wait_window '^Dialog$' gone
click_at 1035 25
rc=0
wait "$app_pid" || rc=$?
echo "the tool ended with exit code $rc"

echo "screenshots in $out_dir: main-window.png message.png direct-burn.png"
