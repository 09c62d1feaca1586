#!/usr/bin/env bash
# The layer check catches each kind of violation: a copy of the tree with one
# planted include (or file) must fail it, naming what is wrong; the tree as it
# is must pass, and the README's Layout list must be the one src/layers.txt gives.
# Usage: test-check-layers.sh REPO QT_INCLUDE_DIR
set -u
repo=${1:?usage: test-check-layers.sh REPO QT_INCLUDE_DIR}
qt=${2:?usage: test-check-layers.sh REPO QT_INCLUDE_DIR}
check="$repo/scripts/check-layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

fresh_copy() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    cp -r "$repo/src" "$repo/sim" "$repo/bench" "$repo/fuzz" "$work/tree/"
}

if ! out=$(python3 "$check" "$repo" "$qt"); then
    echo "the tree fails its own layer check:"; echo "$out"; status=1
fi

# The README's Layout list is written out from the same list.
expected=$(python3 "$check" "$repo" --readme)
actual=$(sed -n '/<!-- layers: scripts\/check-layers.py --readme -->/,/<!-- \/layers -->/p' "$repo/README.md" | sed '1d;$d')
if [ "$expected" != "$actual" ]; then
    echo "README's Layout list differs from src/layers.txt; write it anew with: scripts/check-layers.py . --readme"
    diff <(echo "$expected") <(echo "$actual")
    status=1
fi

# file | line to add | what the check must say
plants=(
    'src/station/station.cpp|#include "api/eventhub.h"|station must not include api'
    'src/gui/toast.cpp|#include "cli/output.h"|peers'
    'src/process/burnsession.cpp|#include "../history/historystore.h"|process must not include history'
    'src/utilities/configs.cpp|#include "process/burnsession.h"|utilities must not include process'
    'src/process/communication.cpp|#include <QSqlDatabase>|QtSql is not for the process layer'
    'src/log.cpp|#include "gui/toast.h"|log must not include gui'
    'src/package/packagecache.cpp|#include <process/burnsession.h>|package must not include process'
    'src/station/station.cpp|#include <QColor>|QtGui is not for the station layer'
    'src/history/historystore.cpp|#include <QTcpSocket>|QtNetwork is not for the history layer'
    'sim/device.cpp|#include "src/process/burnsession.h"|box-sim includes only the device layer'
    'src/device/wire.h|#include "uart/uart.h"|device must not include uart'
    'bench/bench_packer.cpp|#include "../src/process/a_cycle.h"|include cycle'
    'src/stray.cpp|#include "log.h"|in no layer'
)
for plant in "${plants[@]}"; do
    IFS='|' read -r file line want <<<"$plant"
    fresh_copy
    if [[ "$want" == 'include cycle' ]]; then
        printf '#include "b_cycle.h"\n' >"$work/tree/src/process/a_cycle.h"
        printf '#include "a_cycle.h"\n' >"$work/tree/src/process/b_cycle.h"
    fi
    printf '%s\n' "$line" >>"$work/tree/$file"
    if out=$(python3 "$check" "$work/tree" "$qt"); then
        echo "FAIL: $file with '$line' passed the check"; status=1
    elif ! grep -qF "$want" <<<"$out"; then
        echo "FAIL: $file with '$line' failed without saying '$want':"; echo "$out"; status=1
    else
        echo "ok: $file with '$line': $want"
    fi
done
exit $status
