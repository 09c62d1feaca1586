#!/usr/bin/env bash
# Draws the window pictures of src/pic/ with ImageMagick. Only the names and
# pixel sizes matter to the forms; the pictures are our own drawings.
# Run from anywhere; writes into src/pic/ of this tree.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$here/src/pic"
mkdir -p "$out"

font=$(fc-match -f '%{file}' 'WenQuanYi Zen Hei' 2>/dev/null || true)
if [[ -z "$font" || ! -f "$font" ]]; then
    echo "needs the WenQuanYi Zen Hei font (fonts-wqy-zenhei)" >&2
    exit 1
fi

# No time stamps in the files, so a rerun changes nothing.
png_opts=(-depth 8 -strip -define png:exclude-chunks=date,time,tIME)

# choice_item_bg.png, 1366 x 768: stretched over the whole main window
# (1061 x 651), so 1 window pixel is about 1.29 x 1.18 image pixels.
# Dark title band on top, a dark column on the left for the white device
# details and a light panel on the right where the dark label texts sit.
# One picture per interface language: the title is part of the picture.
# The English one is picked by the resource system for an English locale.
background() {
    local title=$1 subtitle=$2 file=$3
    convert -size 1366x768 gradient:'#17253d'-'#0a1220' \
        \( -size 1366x128 gradient:'#22385c'-'#132038' \) -geometry +0+0 -composite \
        -fill '#05B8CC' -draw 'rectangle 0,128 1366,130' \
        -fill '#0E7F8E' -draw 'rectangle 0,131 1366,132' \
        -stroke '#2a4468' -strokewidth 1 -fill none \
        -draw 'line 760,0 640,128' -draw 'line 800,0 680,128' -draw 'line 840,0 720,128' \
        -stroke none -fill '#05B8CC' -draw 'roundrectangle 36,34 44,96 3,3' \
        -font "$font" -fill white -pointsize 46 -annotate +62+80 "$title" \
        -fill '#8fa6c4' -pointsize 20 -annotate +64+112 "$subtitle" \
        -stroke '#2f4a72' -strokewidth 2 -fill '#15233a' \
        -draw 'roundrectangle 14,226 302,700 16,16' \
        -stroke '#9fb3cc' -strokewidth 2 -fill '#dde5ef' \
        -draw 'roundrectangle 326,222 1350,744 20,20' \
        -stroke none -fill '#cdd8e6' -draw 'roundrectangle 340,650 1336,730 14,14' \
        "${png_opts[@]}" "$out/$file"
}
background '7K30A 固件升级工具' '无线音频套件  ·  收纳盒 USB 串口升级' choice_item_bg.png
background '7K30A Firmware Upgrader' 'Wireless audio kit  ·  charging case over USB serial' \
    choice_item_bg_en.png

# drop_down_bg.png, 400 x 66: the white field of the device selector.
convert -size 400x66 xc:none \
    -fill '#9aa7b8' -draw 'roundrectangle 0,0 399,65 10,10' \
    \( -size 396x62 gradient:'#ffffff'-'#eef2f7' \) -geometry +2+2 -compose over -composite \
    -fill none -stroke '#c9d3df' -strokewidth 1 -draw 'line 8,60 391,60' \
    "${png_opts[@]}" "$out/drop_down_bg.png"

# drop_down_btn.png, 65 x 66: the selector's button with a down arrow.
convert -size 65x66 xc:none \
    -fill '#3e4a5a' -draw 'roundrectangle 0,0 64,65 10,10' \
    -fill '#4d5c70' -draw 'roundrectangle 2,2 62,32 9,9' \
    -fill white -draw 'polygon 18,25 47,25 32.5,44' \
    "${png_opts[@]}" "$out/drop_down_btn.png"

# btn_press_bg.png, 170 x 50, and btn_bg.png, 160 x 50: the direct-burn
# button, normal and under the pointer.
convert -size 170x50 xc:none \
    -fill '#0b5e6a' -draw 'roundrectangle 0,0 169,49 12,12' \
    \( -size 166x46 gradient:'#0f8797'-'#0a5662' \) -geometry +2+2 -compose over -composite \
    "${png_opts[@]}" "$out/btn_press_bg.png"
convert -size 160x50 xc:none \
    -fill '#1aa3b5' -draw 'roundrectangle 0,0 159,49 12,12' \
    \( -size 156x46 gradient:'#2ad0e4'-'#0e98aa' \) -geometry +2+2 -compose over -composite \
    "${png_opts[@]}" "$out/btn_bg.png"

# The gradients were composited as plain rectangles; cut the corners again.
for name in drop_down_bg btn_press_bg btn_bg; do
    f="$out/$name.png"
    read -r w h <<< "$(identify -format "%w %h" "$f")"
    convert "$f" \( -size "${w}x${h}" xc:none -fill white \
        -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 10,10" \) \
        -compose DstIn -composite "${png_opts[@]}" "$f"
done

ls -l "$out"/*.png
