#!/usr/bin/env bash
# The layers reach one way only: the burn engine (process) knows nothing of
# the history, which observes it; the core knows no windows or command line.
# Usage: check-layers.sh SRC_FOLDER
set -u
src=${1:?usage: check-layers.sh SRC_FOLDER}
status=0

forbid() { # folder, include pattern, why
    local hits
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)" "$src/$1" 2>/dev/null)
    if [ -n "$hits" ]; then
        echo "$1 must not include $2: $3"
        echo "$hits"
        status=1
    fi
}

forbid process 'history/' 'the history observes the burns, not the other way round'
for core in utilities process package history; do
    forbid "$core" 'gui/|cli/|mainwindowwidget|station|burnfiledialog|QtWidgets|QWidget' \
        'the core library knows no windows or command line'
done
# The station controller is core too: it drives the burns for the window,
# the command line and the API alike, and paints nothing.
forbid station 'gui/|cli/|mainwindowwidget|stationmodel|stationview|burnfiledialog|QtWidgets|QtGui|QWidget|QBrush|QColor' \
    'the station controller knows no windows, command line or colours'
forbid api 'gui/|cli/|mainwindowwidget|stationmodel|stationview|burnfiledialog|QtWidgets|QWidget' \
    'the API serves the station for the command line, not the other way round'
[ "$status" -eq 0 ] && echo "layers ok"
exit "$status"
