#!/usr/bin/env bash
# (e) 600 screen-like frames of 1920 x 1080 to GIF: time and peak memory of our
# build (which must stay under 2 GiB, with no ImageMagick disk cache) beside
# ffmpeg's palette pipeline, with each GIF's SSIM against the source frames.
# convert is left out: the whole list at 16 bits a channel would take about
# 10 GB and Debian's policy sends it to the disk cache, where it runs for hours.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
frames="$WORK/fullhd600"
if [ ! -f "$frames/done" ]; then
  mkdir -p "$frames"
  # A desktop: title bar, a window with lines of text-like bars, a box that
  # moves and a progress bar that grows (10 fps).
  ffmpeg -v error -y -f lavfi -i "color=c=0xf0f0f0:s=1920x1080:r=10" -frames:v 600 -vf "\
drawbox=x=0:y=0:w=1920:h=40:c=0x2b579a:t=fill,\
drawbox=x=100:y=100:w=1500:h=850:c=white:t=fill,\
drawbox=x=140:y=160:w=1200:h=12:c=0xcccccc:t=fill,drawbox=x=140:y=200:w=900:h=12:c=0xcccccc:t=fill,\
drawbox=x=140:y=240:w=1100:h=12:c=0xcccccc:t=fill,drawbox=x=140:y=280:w=700:h=12:c=0xcccccc:t=fill,\
drawbox=x='200+mod(t*70\,1000)':y=400:w=80:h=80:c=0xe07020:t=fill,\
drawbox=x=140:y=800:w='10+mod(t*20\,1300)':h=16:c=0x333333:t=fill" \
    -pix_fmt rgb24 "$frames/%04d.png"
  touch "$frames/done"
fi
sources=("$frames"/[0-9]*.png)
measure ours "$CLI" gif --quiet -o "$WORK/fullhd-ours.gif" --size 1920x1080 --delay 0.1 --colors 256 "${sources[@]}"
t0=$SECONDS_TAKEN m0=$PEAK_KIB s0=$(stat -c %s "$WORK/fullhd-ours.gif")
cache=$(grep -c 'cache' "$WORK/ours.err" || true)
measure smaller "$CLI" gif --quiet -o "$WORK/fullhd-smaller.gif" --size 1920x1080 --delay 0.1 --colors 256 --smaller-file on "${sources[@]}"
t2=$SECONDS_TAKEN m2=$PEAK_KIB s2=$(stat -c %s "$WORK/fullhd-smaller.gif")
measure ffmpeg ffmpeg -y -v error -framerate 10 -i "$frames/%04d.png" \
  -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$WORK/fullhd-ffmpeg.gif"
t1=$SECONDS_TAKEN m1=$PEAK_KIB s1=$(stat -c %s "$WORK/fullhd-ffmpeg.gif")
echo "== (e) 600 screen-like frames, 1920x1080"
row "lumivexgif-cli gif" "$t0" "$m0" "$s0"
row "lumivexgif-cli gif --smaller-file on" "$t2" "$m2" "$s2"
row "ffmpeg palettegen/paletteuse" "$t1" "$m1" "$s1"
echo "peak under 2 GiB: $([ "$m0" -lt $((2 * 1024 * 1024)) ] && echo yes || echo NO); cache messages: $cache"
echo "-- SSIM against the source frames"
echo "ours $(ssim "$WORK/fullhd-ours.gif" 10 "${sources[@]}")  smaller-file $(ssim "$WORK/fullhd-smaller.gif" 10 "${sources[@]}")  ffmpeg $(ssim "$WORK/fullhd-ffmpeg.gif" 10 "${sources[@]}")"
echo "-- ratios, other / ours"
ratio "ffmpeg palette pipeline" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
ratio "ffmpeg / ours --smaller-file on" "$t1" "$m1" "$s1" "$t2" "$m2" "$s2"
