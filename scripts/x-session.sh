# Sourced by the screenshot scripts: the real tool under Xvfb, driven with
# xdotool.

# begin_session BUILD_DIR OUT_DIR [TOOL...]: checks for Xvfb, xdotool,
# ImageMagick and the given tools, and for the built tool and box-sim; sets
# build_dir, out_dir, app, sim, a temporary work folder and the pids array,
# whose processes end (and the folder goes, unless SHOTS_KEEP is set) on exit.
begin_session() {
    build_dir=$(cd "$1" && pwd)
    out_dir=$2
    shift 2
    mkdir -p "$out_dir"
    out_dir=$(cd "$out_dir" && pwd)
    app="$build_dir/src/7K30A_upgrader"
    sim="$build_dir/sim/box-sim"
    local tool
    for tool in Xvfb xdotool import "$@"; do
        command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
    done
    [[ -x "$app" && -x "$sim" ]] || { echo "build the tool and box-sim first" >&2; exit 1; }
    work=$(mktemp -d)
    pids=()
    trap end_session EXIT INT TERM
}

end_session() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n "${SHOTS_KEEP:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
}

# start_xvfb: a display of its own (DISPLAY is set) and, when there is one,
# a compositing manager: the dialogs are translucent around their rounded
# panels and without one those corners come out black.
start_xvfb() {
    local display=99
    while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$display"
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    if command -v xcompmgr >/dev/null; then
        xcompmgr >/dev/null 2>&1 &
        pids+=($!)
    fi
}

# start_tool DIR: runs the tool in DIR (its settings folder, its log) and
# moves its window to (100, 60); sets app_pid, win, X, Y, WIDTH, HEIGHT.
start_tool() {
    (cd "$1" && exec "$app" >"$1/app.log" 2>&1) &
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
}

# wait_log TEXT [COUNT]: waits (up to 30 s) until the tool's log in the work
# folder has COUNT (default 1) lines with TEXT.
wait_log() {
    local text=$1 count=${2:-1}
    for _ in $(seq 300); do
        (( $(grep -c -F -- "$text" "$work/debuglog.txt" 2>/dev/null || true) >= count )) && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$text' in the tool's log" >&2
    exit 1
}

# close_tool: the main window's "×", then the tool's exit code is told.
close_tool() {
    click_at 1035 25
    local rc=0
    wait "$app_pid" || rc=$?
    echo "the tool ended with exit code $rc"
}

# Clicks at a point of the main window, in window coordinates.
click_at() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; }
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }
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

# The interface's language for a run: SHOTS_LANG=en (zh_CN when unset).
# use_language DIR writes it into the settings of the tool's folder DIR and
# sets the titles the scripts wait for, and the suffix of the files they write.
use_language() {
    shots_lang=${SHOTS_LANG:-zh_CN}
    if [[ $shots_lang == en ]]; then
        sed -i 's/^\[app\]$/[app]\nlanguage=en/' "$1/ini/7K30A_upgrader.ini"
        title_config='Choose the upgrade configuration'
        title_firmware='Choose file'
        title_history='Burn history'
        shot_suffix=-en
    else
        title_config='选择升级配置文件'
        title_firmware='选择升级文件'
        title_history='烧录记录'
        shot_suffix=
    fi
}

# Runs the calling script once more per language when no language was given.
for_each_language() {
    if [[ -z "${SHOTS_LANG:-}" ]]; then
        SHOTS_LANG=zh_CN "$@"
        SHOTS_LANG=en "$@"
        exit 0
    fi
}

# shot_window TITLE FILE: a top-level window of the tool with that title.
shot_window() {
    local id
    id=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" | head -n 1)
    import -window "$id" "$2"
}

# choose_config INI: 升级配置 on the first page (at (900, 200), 110 px below
# the window's top), the path typed into Qt's file dialog.
choose_config() {
    click_at 955 335
    wait_window "$title_config"
    xdotool type --delay 5 "$1"
    xdotool key Return
    wait_window "$title_config" gone
}
