#!/usr/bin/env bash
# Renders the committed PNG icons from the SVG (ImageMagick with its SVG coder,
# Debian: libmagickcore-6.q16-6-extra). Run after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 256; do
    convert -background none -density 96 scalable/7k30a-upgrader.svg -resize "${size}x${size}" \
        -depth 8 -strip "${size}x${size}/7k30a-upgrader.png"
done
