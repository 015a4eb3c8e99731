#!/usr/bin/env bash
# GIF import: a 300-frame screen-like GIF (400 x 400, the frames of (b) made
# into one animation) into frame files, against `ffmpeg -i IN DIR/%04d.png`
# and `convert IN -coalesce DIR/%04d.png`; the frames must be the same pictures.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
frames="$WORK/screens300"
make_screens "$frames" 300
gif="$WORK/screens300.gif"
[ -f "$gif" ] || convert -delay 10 "$frames"/[0-9]*.png -layers optimize "$gif"
rm -rf "$WORK/ig-ours" "$WORK/ig-ffmpeg" "$WORK/ig-convert"
mkdir -p "$WORK/ig-ffmpeg" "$WORK/ig-convert"
measure ours "$CLI" import-gif "$gif" -d "$WORK/ig-ours" --quiet
t0=$SECONDS_TAKEN m0=$PEAK_KIB n0=$(ls "$WORK/ig-ours" | wc -l) s0=$(du -sb "$WORK/ig-ours" | cut -f1)
measure ffmpeg ffmpeg -v error -i "$gif" "$WORK/ig-ffmpeg/%04d.png"
t1=$SECONDS_TAKEN m1=$PEAK_KIB n1=$(ls "$WORK/ig-ffmpeg" | wc -l) s1=$(du -sb "$WORK/ig-ffmpeg" | cut -f1)
measure convert convert "$gif" -coalesce "$WORK/ig-convert/%04d.png"
t2=$SECONDS_TAKEN m2=$PEAK_KIB n2=$(ls "$WORK/ig-convert" | wc -l) s2=$(du -sb "$WORK/ig-convert" | cut -f1)
echo "== GIF import, 300 frames of 400x400"
row "lumivexgif-cli import-gif ($n0)" "$t0" "$m0" "$s0"
row "ffmpeg ($n1)" "$t1" "$m1" "$s1"
row "convert -coalesce ($n2)" "$t2" "$m2" "$s2"
echo "-- ratios, other / ours"
ratio "ffmpeg" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
ratio "convert -coalesce" "$t2" "$m2" "$s2" "$t0" "$m0" "$s0"
first="$(ls "$WORK/ig-ours"/*.png | sort | sed -n 150p)"
echo "frame 150 against convert's: AE $(compare -metric AE "$first" "$WORK/ig-convert/0149.png" null: 2>&1)"
