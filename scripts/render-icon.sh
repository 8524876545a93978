#!/usr/bin/env bash
# Renders resources/vastrel2.svg into resources/vastrel2.ico: 16 to 64 px as
# 32-bit images with full alpha for the small views, and 256 px as PNG for
# the large ones. The .ico is committed, so that a build needs neither tool
# and gives the same bytes everywhere; run this after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "render-icon: $tool is missing (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
small=()
for size in 16 20 24 32 40 48 64; do
  rsvg-convert -w "$size" -h "$size" resources/vastrel2.svg -o "$scratch/$size.png"
  small+=("$scratch/$size.png")
done
rsvg-convert -w 256 -h 256 resources/vastrel2.svg -o "$scratch/256.png"
icotool -c -o resources/vastrel2.ico "${small[@]}" --raw="$scratch/256.png"
icotool -l resources/vastrel2.ico
