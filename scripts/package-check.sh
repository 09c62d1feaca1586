#!/usr/bin/env bash
# The Debian package on a machine that has nothing else: makes a minimal
# Debian 12 root with mmdebstrap, from the same package sources as this
# machine, installs the built packages there with apt-get and runs
# packaging/check-inside.sh in it (a burn of two simulated cases, the history,
# the station's unit command burning with its bundle folder read-only and
# stopped with SIGTERM mid-burn, the window offscreen).
#
# usage: package-check.sh BUILD_DIR
#   BUILD_DIR holds the .deb files of `make package`. The bootstrapped root is
#   kept as BUILD_DIR/package-check/bookworm-apt.tar, so that a second run
#   does not download and install the base system again; delete it to start
#   over. Runs as root (chroot) or, for another user, in a user namespace
#   (mmdebstrap --mode=unshare: the user needs /etc/subuid and /etc/subgid ranges).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
work=$build/package-check
base=$work/bookworm-apt.tar
started=$(date +%s)

say() { echo "package-check: $*"; }
die() { echo "package-check: $*" >&2; exit 1; }

command -v mmdebstrap >/dev/null || die "mmdebstrap is missing: apt-get install mmdebstrap"
shopt -s nullglob
main_debs=("$build"/7k30a-upgrader_*_amd64.deb)
sim_debs=("$build"/7k30a-upgrader-sim_*_amd64.deb)
shopt -u nullglob
[[ ${#main_debs[@]} == 1 ]] || die "want one 7k30a-upgrader_*_amd64.deb in $build, found ${#main_debs[@]} (make package)"
[[ ${#sim_debs[@]} == 1 ]] || die "want one 7k30a-upgrader-sim_*_amd64.deb in $build, found ${#sim_debs[@]}"

# This machine's own Debian 12 sources (release, updates, security), as apt sees them.
mapfile -t mirrors < <(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Architecture: amd64' |
    awk '$3 ~ /^bookworm(-updates|-security)?$/ && $4 == "main"' | sort -u)
[[ ${#mirrors[@]} -gt 0 ]] || die "no bookworm main source among this machine's apt sources"

mode=root
[[ $(id -u) == 0 ]] || mode=unshare
# A mirror that stalls: apt retries a download (with growing pauses), and no
# run of mmdebstrap outlives its bound.
bootstrap=(timeout --kill-after=60 2400 mmdebstrap --quiet --mode="$mode"
           --aptopt='Acquire::Retries "5"' --aptopt='Acquire::http::Timeout "60"')

mkdir -p "$work"
if [[ ! -s $base ]]; then
    say "bootstrapping a bare bookworm root (variant apt) from: ${mirrors[*]}"
    rm -f "$base.part"
    "${bootstrap[@]}" --variant=apt --format=tar bookworm "$base.part" \
        "${mirrors[@]}"
    mv "$base.part" "$base"
else
    say "reusing $base"
fi

# What goes in: the packages, the check, and a tool folder with the sample
# bundle and settings (made here: the bare root has no python).
stage=$work/stage
rm -rf "$stage" "$work/out"
mkdir -p "$stage"
cp "${main_debs[0]}" "${sim_debs[0]}" "$root/packaging/check-inside.sh" "$stage/"
python3 "$root/scripts/make-demo-bundle.py" "$stage/check" >/dev/null

say "installing ${main_debs[0]##*/} into the bare root and burning through it"
# The check mounts the bundle read-only, as a service sandbox sees it. Inside a
# chroot "/" is no mount point, so the check cannot make its own namespace's
# mounts private there: it runs in a private namespace made here instead, and
# nothing it mounts reaches this machine.
"${bootstrap[@]}" --variant=custom --skip=cleanup/tmp \
    --setup-hook='mmtarfilter "--path-exclude=/dev/*" < "'"$base"'" | tar -C "$1" -x' \
    --customize-hook="copy-in $stage /tmp" \
    --customize-hook='unshare --mount --propagation private chroot "$1" bash /tmp/stage/check-inside.sh' \
    --customize-hook="copy-out /tmp/stage/out $work" \
    bookworm /dev/null "${mirrors[@]}"

cat "$work/out/inside.log"
verdict=$(cat "$work/out/verdict" 2>/dev/null || echo "FAILED: no verdict")
say "$verdict (in $(( $(date +%s) - started )) s; the transcript is $work/out/inside.log)"
[[ $verdict == ok ]]
