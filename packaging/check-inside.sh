#!/bin/bash
# Runs inside the bare Debian root that scripts/package-check.sh makes, as a
# new user would: installs the packages with apt-get and nothing else, then
# burns two simulated cases with the command line, lists the history, runs
# the station service's command as its unit would (bundle folder read-only,
# one burn, SIGTERM during a second) and starts the window offscreen. The verdict goes to out/verdict ("ok" or what
# failed), the transcript to out/inside.log; the caller copies out/ back.
set -u
stage=$(cd "$(dirname "$0")" && pwd)
out=$stage/out
mkdir -p "$out"
exec >"$out/inside.log" 2>&1
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

sim_pid=
finish() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
    echo "$1" >"$out/verdict"
    echo "verdict: $1"
    exit 0
}
fail() { finish "FAILED: $*"; }
step() { echo "== $*"; }
# Sends SIGTERM to a program and fails unless it ends by itself within 30 s
# with status 0; its output file is shown either way.
stop_with_sigterm() {
    local pid=$1 what=$2 output=$3 rc
    kill -TERM "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null && fail "$what did not end within 30 s of SIGTERM"
    wait "$pid"
    rc=$?
    cat "$output"
    [[ $rc == 0 ]] || fail "$what ended with exit status $rc"
}

cd "$stage" || fail "no stage folder"

step "installing the package: apt-get install --no-install-recommends ./7k30a-upgrader_*.deb"
apt-get install -y -q --no-install-recommends ./7k30a-upgrader_*_amd64.deb ||
    fail "apt-get could not install 7k30a-upgrader"
dpkg-query -W -f='${Status}\n' libqt5sql5-sqlite | grep -q 'install ok installed' ||
    fail "libqt5sql5-sqlite did not come with the package"
dpkg-query -W -f='${Status}\n' qttranslations5-l10n | grep -q 'install ok installed' ||
    fail "qttranslations5-l10n (Qt's own Chinese texts) did not come with the package"
[[ -f /usr/share/doc/7k30a-upgrader/examples/7K30A_upgrader.ini ]] ||
    fail "the settings template is missing from the package"
step "installing the simulator: apt-get install --no-install-recommends ./7k30a-upgrader-sim_*.deb"
apt-get install -y -q --no-install-recommends ./7k30a-upgrader-sim_*_amd64.deb ||
    fail "apt-get could not install 7k30a-upgrader-sim"
dpkg-query -W -f='${Package} ${Version}\n' '7k30a-upgrader*' libqt5sql5-sqlite libqt5sql5-psql 2>&1
command -v 7K30A_upgrader 7K30A_upgrader-cli box-sim || fail "a program is not on the PATH"

# The tool's folder, as a technician has it: ini/ and the unpacked bundle.
cd "$stage/check" || fail "no check folder"
step "two simulated cases"
box-sim --path-file ports.txt --out-dir received \
    --device --model 7K30A --serial 7K30A20201210001 \
    --device --model 7K30A-B --serial 7K30A20201210002 --unit-codes 1,1,1,1 \
    --rtx 1 --rx-rtx 1.0.0.2 >box-sim.log 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -s ports.txt ]] && break; sleep 0.1; done
[[ -s ports.txt ]] || fail "box-sim did not start: $(cat box-sim.log)"
ports=$(paste -sd% ports.txt)
sed -i -e "s|^extra_ports=.*|extra_ports=$ports|" -e "s|^last_path=.*|last_path=$PWD/bundle|" \
    ini/7K30A_upgrader.ini
cat ports.txt

step "7K30A_upgrader-cli burn --config bundle/7K30A_upg.ini --all"
timeout 300 7K30A_upgrader-cli burn --config bundle/7K30A_upg.ini --all >burn.txt
rc=$?
cat burn.txt
[[ $rc == 0 ]] || fail "the burn ended with exit status $rc"
[[ -s burn_history.db ]] || fail "no burn_history.db after the burn"

step "7K30A_upgrader-cli history"
timeout 60 7K30A_upgrader-cli history >history.txt || fail "history ended with exit status $?"
cat history.txt
for serial in 7K30A20201210001 7K30A20201210002; do
    grep -q "$serial" history.txt || fail "history does not list $serial"
done
timeout 60 7K30A_upgrader-cli history --json >history.json || fail "history --json ended with exit status $?"
[[ $(grep -c '"result":0' history.json) == 2 ]] || fail "history --json has not two successful rows"

# The headless station's unit: installed, disabled, and its command started
# as systemd would start it (no systemd runs in this root): the settings
# handed over as its credential, $STATE_DIRECTORY set, and the bundle folder
# read-only as the unit's ProtectSystem=strict makes it (a private mount
# namespace with a read-only bind mount). It burns one case, then is stopped
# during a second burn with SIGTERM and must end as the unit counts success.
step "7k30a-station.service"
unit=/lib/systemd/system/7k30a-station.service
[[ -f $unit ]] || fail "no $unit"
ls /etc/systemd/system/*.wants/7k30a-station.service 2>/dev/null &&
    fail "7k30a-station.service is enabled by the package"
grep -q '^StateDirectory=7k30a' "$unit" || fail "the unit sets no StateDirectory=7k30a"
grep -q '^ExecReload=' "$unit" || fail "$unit cannot be reloaded (SIGHUP)"
[[ -f /usr/share/7k30a-upgrader/prometheus/7k30a-alerts.yml ]] ||
    fail "the Prometheus alerting rules are missing from the package"
success_statuses=$(sed -n 's/^SuccessExitStatus=//p' "$unit")
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
# The second case takes its time over every packet: it is still burning when stopped.
rm -f station-ports.txt
box-sim --path-file station-ports.txt --out-dir received-station \
    --device --model 7K30A --serial 7K30A20201210011 \
    --device --model 7K30A --serial 7K30A20201210012 --ack-delay-ms 300 >box-sim-station.log 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -s station-ports.txt ]] && break; sleep 0.1; done
[[ -s station-ports.txt ]] || fail "box-sim did not start: $(cat box-sim-station.log)"
mapfile -t station_ports <station-ports.txt
mkdir -p /etc/7k30a /var/lib/7k30a /var/log/7k30a "$stage/credentials"
cp -r bundle /etc/7k30a/bundle
token='station-check;token'
{ sed -e "s|^extra_ports=.*|extra_ports=$(paste -sd% station-ports.txt)|" ini/7K30A_upgrader.ini
  printf '[api]\nlisten=127.0.0.1:8330\ntoken=%s\n' "$token"; } >/etc/7k30a/station.ini
chmod 600 /etc/7k30a/station.ini
cp /etc/7k30a/station.ini "$stage/credentials/station.ini"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
exec_start=${exec_start//'${CREDENTIALS_DIRECTORY}'/$stage/credentials}
grep -q -- '--listen' <<<"$exec_start" && fail "the unit names the address itself: $exec_start"
# The bare root has no mount(8); it is the check's tool, not the package's need.
command -v mount >/dev/null || apt-get install -y -q --no-install-recommends mount >/dev/null \
    || fail "cannot install mount(8) for the read-only bundle"
bundle_before=$(ls -lR --time-style=full-iso /etc/7k30a/bundle)
(cd /var/lib/7k30a && exec env STATE_DIRECTORY=/var/lib/7k30a unshare --mount --propagation unchanged -- sh -c \
    'mount --bind /etc/7k30a/bundle /etc/7k30a/bundle && mount -o remount,bind,ro /etc/7k30a/bundle && exec "$@"' \
    station $exec_start) >station.txt 2>&1 &
station_pid=$!
for _ in $(seq 300); do
    [[ $(grep -c '"event":"case"' station.txt) -ge 2 ]] && break
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '"event":"listening"' station.txt || { cat station.txt; fail "the station did not listen within 30 s"; }
[[ $(grep -c '"event":"case"' station.txt) -ge 2 ]] || { cat station.txt; fail "the station did not list two cases"; }
# One request on its own connection; the answer goes to the file named.
api() {
    local method=$1 path=$2 body=$3 answer=$4
    exec 3<>/dev/tcp/127.0.0.1/8330 || fail "nothing listens on 127.0.0.1:8330"
    printf '%s %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: bearer %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
        "$method" "$path" "$token" "${#body}" "$body" >&3
    timeout 30 cat <&3 >"$answer"
    exec 3<&-
    cat "$answer"; echo
}
api GET /api/v1/station "" station-api.txt
grep -q '^HTTP/1.1 200' station-api.txt || fail "GET /api/v1/station did not answer 200"
api POST /api/v1/burns "{\"ports\": [\"${station_ports[0]}\"]}" burn-1.txt
grep -q '^HTTP/1.1 202' burn-1.txt || fail "POST /api/v1/burns was not accepted"
for _ in $(seq 600); do grep -q '"event":"result"' station.txt && break; sleep 0.1; done
grep '"event":"result"' station.txt | head -1 | grep -q '"code":0' ||
    { cat station.txt; fail "the burn with the bundle folder read-only did not succeed"; }
ls /var/lib/7k30a/*.img >/dev/null 2>&1 || fail "no package in /var/lib/7k30a"
[[ "$bundle_before" == "$(ls -lR --time-style=full-iso /etc/7k30a/bundle)" ]] ||
    fail "the bundle folder changed"
api POST /api/v1/burns "{\"ports\": [\"${station_ports[1]}\"]}" burn-2.txt
grep -q '^HTTP/1.1 202' burn-2.txt || fail "the second POST /api/v1/burns was not accepted"
for _ in $(seq 300); do grep -q '"event":"progress".*'"${station_ports[1]}" station.txt && break; sleep 0.1; done
kill -TERM "$station_pid"
for _ in $(seq 100); do kill -0 "$station_pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$station_pid" 2>/dev/null && fail "the station did not end within 10 s of SIGTERM"
wait "$station_pid"
rc=$?
cat station.txt
echo "the station ended with $rc; the unit counts 0 and $success_statuses as success"
[[ $rc == 0 || " $success_statuses " == *" $rc "* ]] ||
    fail "the station ended with exit status $rc, a failure for the unit"

kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=

# The window closes on SIGTERM as on its "x"; it is sent once the window
# says it listens, and the window must then end by itself with status 0.
step "7K30A_upgrader -platform offscreen"
7K30A_upgrader -platform offscreen >window.txt 2>&1 &
window_pid=$!
for _ in $(seq 300); do
    grep -q "SIGTERM closes the window" debuglog.txt 2>/dev/null && break
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "SIGTERM closes the window" debuglog.txt 2>/dev/null; then
    kill -KILL "$window_pid" 2>/dev/null
    cat window.txt
    fail "the window did not start within 30 s (see debuglog.txt)"
fi
stop_with_sigterm "$window_pid" "the window" window.txt
grep -q "close window" debuglog.txt || fail "the window ended without closing (no \"close window\" in its log)"
finish ok
