#!/usr/bin/env bash
# The command line's recorder beside ffmpeg's x11grab, as a user would try
# them: a 1920 x 1080 Xvfb screen with a full-screen video playing, one core
# kept busy by another process, 30 fps for 20 s. For each: the frames kept and
# how long the output lasts (ffprobe's duration; a GIF's delays summed). The
# target: at least 570 of 600 frames, every output 20 s within 2 %.
#   bench/record_fullhd.sh [WIDTHxHEIGHT] [SECONDS] [busy|idle]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
SIZE="${1:-1920x1080}"
SECONDS_="${2:-20}"
LOAD="${3:-busy}"
need ffplay ffmpeg
need gifsicle gifsicle
ffmpeg -v error -y -f lavfi -i "testsrc2=size=$SIZE:rate=30" -t 30 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$WORK/play_$SIZE.mp4"
cat >"$WORK/record.sh" <<INNER
set -e
ffplay -v error -fs -loop 0 -an "$WORK/play_$SIZE.mp4" &
player=\$!
sleep 3
busy=""
if [ "$LOAD" = busy ]; then yes >/dev/null & busy=\$!; fi
cd "$WORK"
for out in r.mp4 r.gif; do
  rm -f "\$out"
  "$CLI" record --full --fps 30 --seconds $SECONDS_ -o "\$out" 2>"\$out.log" >/dev/null
  kept=\$(grep -o '录制了 [0-9]* 帧' "\$out.log" | tr -dc '0-9')
  if [ "\$out" = r.gif ]; then
    length=\$(gifsicle --info r.gif | grep -o 'delay [0-9.]*s' | tr -dc '0-9.\n' |
      awk '{s += \$1} END {printf "%.2f", s}')
  else
    length=\$(ffprobe -v error -show_entries format=duration -of csv=p=0 r.mp4)
  fi
  echo "lumivexgif-cli record -o \$out: \$kept frames kept, lasts \$length s"
done
rm -f x11grab.mp4
ffmpeg -v error -y -f x11grab -framerate 30 -video_size $SIZE -i "\$DISPLAY" -t $SECONDS_ \
  -c:v libx264 -preset ultrafast x11grab.mp4
frames=\$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 x11grab.mp4)
length=\$(ffprobe -v error -show_entries format=duration -of csv=p=0 x11grab.mp4)
echo "ffmpeg x11grab -preset ultrafast: \$frames frames, lasts \$length s"
kill \$busy \$player 2>/dev/null || true
INNER
echo "$SIZE at 30 fps for $SECONDS_ s, a video playing, $([ "$LOAD" = busy ] && echo "one core busy" || echo "nothing else running") ($(nproc) cores):"
xvfb-run -a -s "-screen 0 ${SIZE}x24 -noreset" bash "$WORK/record.sh"
