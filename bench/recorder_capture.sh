#!/usr/bin/env bash
# The recorder's capture on a 1920 x 1080 Xvfb screen with a busy picture on
# it: 1920 x 1080 at 30 fps for 10 s, and 640 x 480 at 30 fps with the
# pointer drawn. The target is 300 frames each (at least 294); ffmpeg's
# x11grab with the same rate and time is run beside it for comparison.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BENCH="$ROOT/build/bin/bench_capture"
[ -x "$BENCH" ] || cmake --build "$ROOT/build" --target bench_capture
convert -size 1920x1080 plasma:fractal -seed 7 -depth 8 "$WORK/screen.png"
cat >"$WORK/capture.sh" <<INNER
display -geometry +0+0 -borderwidth 0 "$WORK/screen.png" &
sleep 2
"$BENCH" 1920 1080 30 10 0
"$BENCH" 640 480 30 10 1
ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -i "\$DISPLAY" -t 10 \
  -c:v mjpeg -q:v 3 "$WORK/ffmpeg_grab.mkv"
echo "ffmpeg x11grab 1920x1080 at 30 fps for 10 s (MJPEG): \$(ffprobe -v error -count_frames \
  -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/ffmpeg_grab.mkv") frames"
kill %1
INNER
xvfb-run -a -s '-screen 0 1920x1080x24' bash "$WORK/capture.sh"
