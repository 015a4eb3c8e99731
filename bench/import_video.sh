#!/usr/bin/env bash
# Video import: a 2-minute 640x360 video at ratio 1/1 (every frame, 3000 JPEGs)
# against `ffmpeg -i IN -q:v 2 DIR/%d.jpg`; and a late start, which seeks, against
# a start just under the 60 s positioning limit, which decodes its way there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
video="$WORK/two-minutes.mp4"
[ -f "$video" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=120" \
  -c:v libx264 -pix_fmt yuv420p -g 250 "$video"
rm -rf "$WORK/vi-ours" "$WORK/vi-ffmpeg"; mkdir -p "$WORK/vi-ffmpeg"
# The frame list holds at most 1900 frames: the whole video at 1/1 is 3000, so
# both tools take the first 75 s (1875 frames).
measure ours "$CLI" import-video "$video" -d "$WORK/vi-ours" --end 75 --ratio 1 --quiet
t0=$SECONDS_TAKEN m0=$PEAK_KIB n0=$(ls "$WORK/vi-ours" | wc -l) s0=$(du -sb "$WORK/vi-ours" | cut -f1)
measure ffmpeg ffmpeg -v error -t 75 -i "$video" -q:v 2 "$WORK/vi-ffmpeg/%d.jpg"
t1=$SECONDS_TAKEN m1=$PEAK_KIB n1=$(ls "$WORK/vi-ffmpeg" | wc -l) s1=$(du -sb "$WORK/vi-ffmpeg" | cut -f1)
echo "== video import, 640x360, first 75 s at 1/1"
row "lumivexgif-cli import-video ($n0)" "$t0" "$m0" "$s0"
row "ffmpeg -q:v 2 ($n1)" "$t1" "$m1" "$s1"
echo "-- ratios, other / ours"
ratio "ffmpeg -q:v 2" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
rm -rf "$WORK/vi-late" "$WORK/vi-59"
measure late "$CLI" import-video "$video" -d "$WORK/vi-late" --start 90 --end 92 --quiet
t2=$SECONDS_TAKEN
measure early "$CLI" import-video "$video" -d "$WORK/vi-59" --start 59 --end 61 --quiet
t3=$SECONDS_TAKEN
echo "== positioning: start 90 s (seek) $t2 s, start 59 s (decode from the start) $t3 s"
# A range and a ratio: from 20 s to 50 s, every 3rd frame (250 frames),
# against ffmpeg decoding from the start and seeking on the output side, as
# our positioning does below 60 s.
rm -rf "$WORK/vi-range" "$WORK/vi-ffrange"; mkdir -p "$WORK/vi-ffrange"
measure range "$CLI" import-video "$video" -d "$WORK/vi-range" --start 20 --end 50 --ratio 3 --quiet
t4=$SECONDS_TAKEN m4=$PEAK_KIB n4=$(ls "$WORK/vi-range" | wc -l) s4=$(du -sb "$WORK/vi-range" | cut -f1)
measure ffrange ffmpeg -v error -i "$video" -ss 20 -to 50 -vf "select=not(mod(n\,3))" -vsync 0 \
  -q:v 2 "$WORK/vi-ffrange/%d.jpg"
t5=$SECONDS_TAKEN m5=$PEAK_KIB n5=$(ls "$WORK/vi-ffrange" | wc -l) s5=$(du -sb "$WORK/vi-ffrange" | cut -f1)
echo "== video import, 20 s to 50 s at 1/3"
row "lumivexgif-cli import-video ($n4)" "$t4" "$m4" "$s4"
row "ffmpeg -ss 20 -to 50 ($n5)" "$t5" "$m5" "$s5"
echo "-- ratios, other / ours"
ratio "ffmpeg -ss -to (output side)" "$t5" "$m5" "$s5" "$t4" "$m4" "$s4"
