#!/usr/bin/env bash
# Runs the tool against two simulated charging cases in a demo folder.
# Closing the tool stops the simulators. Without a display, runs headless
# under Xvfb for a short while and saves a screenshot instead.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$build_dir/demo"
app="$build_dir/src/7K30A_upgrader"
sim="$build_dir/sim/box-sim"

rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# shellcheck source=demo-cases.sh
source "$root/scripts/demo-cases.sh"
start_demo_cases "$sim" "$root" "$demo"

echo "Simulated charging cases: ${demo_ports[*]}"
echo "Sample bundle: $demo/bundle/7K30A_upg.ini"
echo "Log: $demo/debuglog.txt   Received packages: $demo/received"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Starting the tool. Click 刷新, then 升级配置 (the bundle folder opens), then 开始烧录."
    "$app" >/dev/null
    exit 0
fi

echo "No display found (DISPLAY is not set), so the window cannot be shown here."
echo "Running the demo headless under Xvfb instead; it refreshes once and saves a screenshot."
echo "To use the tool interactively, run 'make demo' from a desktop session."
Xvfb :97 -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:97
sleep 1
"$app" >/dev/null &
app_pid=$!
pids+=($app_pid)
sleep 2
# The refresh button sits at (900, 90) on the page, 110 px below the window's top.
if command -v xdotool >/dev/null; then
    win=$(xdotool search --name '^Widget$' | head -n 1 || true)
    if [[ -n "$win" ]]; then
        xdotool mousemove --window "$win" 955 225 click 1 || true
        sleep 6
    fi
fi
import -window root "$demo/screenshot.png"
echo "Screenshot: $demo/screenshot.png"
