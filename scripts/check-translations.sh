#!/usr/bin/env bash
# Fails when a text of the sources has no finished English translation, or
# the translation file keeps a text the sources no longer have.
#   check-translations.sh LUPDATE SOURCES TS
set -euo pipefail
lupdate=$1
sources=$2
ts=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
"$lupdate" -silent -locations none "$sources" -ts "$work/check.ts"
bad=$(grep -cE 'type="(unfinished|vanished|obsolete)"' "$work/check.ts" || true)
if [[ "$bad" != 0 ]]; then
    echo "$bad text(s) without a finished translation, or translated but gone from the sources:"
    grep -B3 -E 'type="(unfinished|vanished|obsolete)"' "$work/check.ts" | grep '<source>' || true
    echo "run: cmake --build build --target lupdate, then translate them in $ts"
    exit 1
fi
echo "every source text has its English translation"
