#!/usr/bin/env bash
# (c) the 100 photographic frames to MP4: our encoder against ffmpeg with
# libx264 and the same settings (25 fps, each frame 0.2 s = 5 video frames,
# preset slow, tune zerolatency, High profile, qmin 10, qmax 23, 256 kbit/s,
# GOP 128, no B-frames). Colour reduction is off ("--colors default"), as ffmpeg
# does none; the window's default of 256 colours quantises every frame first,
# which is measured on its own line.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
frames="$WORK/photos640"
make_photos "$frames" 100 640x360
measure ours "$CLI" mp4 --quiet -o "$WORK/ours.mp4" --size 640x360 --delay 0.2 --quality 2 --profile high --colors default "$frames"/[0-9]*.png
t0=$SECONDS_TAKEN m0=$PEAK_KIB s0=$(stat -c %s "$WORK/ours.mp4")
measure ours256 "$CLI" mp4 --quiet -o "$WORK/ours256.mp4" --size 640x360 --delay 0.2 --quality 2 --profile high --colors 256 "$frames"/[0-9]*.png
t2=$SECONDS_TAKEN m2=$PEAK_KIB s2=$(stat -c %s "$WORK/ours256.mp4")
measure ffmpeg ffmpeg -y -v error -framerate 5 -pattern_type glob -i "$frames/[0-9]*.png" \
  -vf fps=25 -c:v libx264 -preset slow -tune zerolatency -profile:v high -qmin 10 -qmax 23 \
  -qcomp 0.6 -qdiff 4 -b:v 256k -g 128 -bf 0 -pix_fmt yuv420p "$WORK/ffmpeg.mp4"
t1=$SECONDS_TAKEN m1=$PEAK_KIB s1=$(stat -c %s "$WORK/ffmpeg.mp4")
echo "== (c) 100 photographic frames, 640x360, to MP4"
row "lumivexgif-cli mp4" "$t0" "$m0" "$s0"
row "lumivexgif-cli mp4 --colors 256" "$t2" "$m2" "$s2"
row "ffmpeg -c:v libx264" "$t1" "$m1" "$s1"
echo "-- ratios, other / ours"
ratio "ffmpeg -c:v libx264" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
