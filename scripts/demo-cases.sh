# Sourced by demo.sh and the screenshot scripts: simulated charging cases,
# by default the two of the demo, and the sample bundle that goes with them.
#
# start_demo_cases SIM ROOT DIR [CASE-ARGS...]
#   starts box-sim (wire emulation on) with the given cases (box-sim's
#   --device options; the demo's two when none), their received files in
#   DIR/received and its output in DIR/box-sim.log, waits for the ports and
#   writes the bundle and the tool's settings into DIR. Adds box-sim to the
#   caller's pids array (for its clean-up) and sets demo_ports (the device
#   paths) and demo_bundle_ini.
start_demo_cases() {
    local sim=$1 root=$2 dir=$3
    shift 3
    local cases=("$@")
    if (( ${#cases[@]} == 0 )); then
        # Case 1 has unit codes 0 (pairing suffix a); case 2 unit codes 1 and RTX
        # support with an older receiver RTX version, so it gets the NEW_RTX package.
        cases=(--device --model 7K30A --serial 7K30A20201210001
               --device --model 7K30A-B --serial 7K30A20201210002 --unit-codes 1,1,1,1
               --rtx 1 --rx-rtx 1.0.0.2)
    fi
    mkdir -p "$dir/received"
    "$sim" --wire-time --path-file "$dir/ports.txt" --out-dir "$dir/received" \
        "${cases[@]}" >"$dir/box-sim.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [[ -s "$dir/ports.txt" ]] && break; sleep 0.1; done
    if [[ ! -s "$dir/ports.txt" ]]; then
        echo "box-sim did not start; see $dir/box-sim.log" >&2
        return 1
    fi
    mapfile -t demo_ports <"$dir/ports.txt"
    demo_bundle_ini=$(python3 "$root/scripts/make-demo-bundle.py" "$dir" "${demo_ports[@]}")
}
