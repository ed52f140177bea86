#!/usr/bin/env bash
# Draws the About page's logo (240 x 60, transparent) with ImageMagick and prints it as the
# C array that Source/UXAbout.cpp embeds between its "logo bytes" markers.
#   tools/make-logo.sh > /tmp/logo.inc
set -euo pipefail
im=convert
command -v convert-im6.q16 > /dev/null && im=convert-im6.q16
out=$(mktemp --suffix=.png)
trap 'rm -f "$out"' EXIT
"$im" -size 240x60 xc:none \
  -fill '#ffc900' -stroke none -draw "circle 30,30 30,4" \
  -fill '#505880' -draw "circle 30,30 30,10" \
  -fill '#ffc900' -draw "polygon 12,40 30,8 48,40 30,30" \
  -fill white -font DejaVu-Sans-Bold -pointsize 27 -draw "text 64,33 'MerVane'" \
  -fill '#c1c1c1' -font DejaVu-Sans -pointsize 12 -draw "text 66,51 'QUARVEL  TOOL'" \
  -strip "PNG32:$out"
echo "// $(stat -c %s "$out") bytes, 240 x 60"
xxd -i < "$out"
