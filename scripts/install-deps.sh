#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qtbase5-dev libqt5serialport5-dev qttools5-dev-tools qttools5-dev
    libqt5sql5-sqlite libqt5sql5-psql postgresql libqt5charts5-dev
    qttranslations5-l10n  # Qt's own texts in Chinese; a test checks the dialogs
    xvfb xdotool xcompmgr imagemagick fonts-wqy-zenhei
    python3
    libboost-dev libssl-dev  # the station's HTTP API (Boost.Beast, TLS)
    chromium  # the station's status page is checked in a headless browser
    curl openssl  # the station's HTTPS is checked with a throwaway certificate
    file  # cpack -G DEB finds the programs' libraries through it
    prometheus  # promtool checks and tests the package's alerting rules
)
if [[ "${WITH_FUZZ:-0}" == 1 ]]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [[ "${WITH_MINGW:-0}" == 1 ]]; then
    packages+=(g++-mingw-w64-x86-64)
fi
if [[ "${WITH_VALGRIND:-0}" == 1 ]]; then
    packages+=(valgrind)
fi
if [[ "${WITH_QT6:-0}" == 1 ]]; then
    # The Qt 6 build (make test QT=6). Charts needs the OpenGL and xkbcommon
    # headers too, or CMake does not find it.
    packages+=(qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev
               qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libqt6sql6-sqlite libqt6sql6-psql
               qt6-translations-l10n)
fi
if [[ "${WITH_PACKAGE_CHECK:-0}" == 1 ]]; then
    packages+=(mmdebstrap)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
