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
mkdir -p "$demo/received"
cd "$demo"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# Case 1 has unit codes 0 (pairing suffix a), case 2 unit codes 1 and RTX
# support with an older receiver RTX version, so it gets the NEW_RTX package.
"$sim" --wire-time --path-file "$demo/ports.txt" --out-dir "$demo/received" \
    --device --model 7K30A --serial 7K30A20201210001 \
    --device --model 7K30A-B --serial 7K30A20201210002 --unit-codes 1,1,1,1 \
        --rtx 1 --rx-rtx 1.0.0.2 >"$demo/box-sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$demo/ports.txt" ]] && break; sleep 0.1; done
[[ -s "$demo/ports.txt" ]] || { echo "box-sim did not start; see $demo/box-sim.log"; exit 1; }
mapfile -t ports <"$demo/ports.txt"

python3 "$root/scripts/make-demo-bundle.py" "$demo" "${ports[@]}" >/dev/null

echo "Simulated charging cases: ${ports[*]}"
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
