#!/usr/bin/env bash
# (g) 40 photographic frames of 640 x 360 stored as 16-bit PNG (PNG48) to GIF
# with 256 colours: the same comparison as gif_photos.sh (ours, convert, ffmpeg's
# palette pipeline, sizes, SSIM), for inputs of 16 bits a channel.
BENCH_SOURCED=1 source "$(dirname "${BASH_SOURCE[0]}")/gif_photos.sh"
frames16="$WORK/photos640x16"
if [ ! -f "$frames16/done" ]; then
  mkdir -p "$frames16"
  for f in $(ls "$frames"/[0-9]*.png | head -n 40); do
    convert "$f" -depth 16 "PNG48:$frames16/$(basename "$f")"
  done
  touch "$frames16/done"
fi
run_case "(g) 40 photographic frames, 640x360, 16-bit PNG" "$frames16" 640x360
echo "md5 of ours: $(md5sum <"$WORK/ours.gif" | cut -c1-32)"
