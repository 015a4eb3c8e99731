#!/usr/bin/env bash
# (a) 100 photographic frames of 640 x 360 to GIF with 256 colours: our build
# against ImageMagick's convert doing the same work (layer optimisation, no
# dithering, 256 colours per frame), stock and with glibc's allocator tuned,
# and against ffmpeg's palettegen/paletteuse pipeline.
# Ratios are other / ours: above 1 means we are faster, smaller or leaner.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
frames="$WORK/photos640"
make_photos "$frames" 100 640x360
run_case() {
  local label="$1" dir="$2" size="$3"
  measure ours "$CLI" gif --quiet -o "$WORK/ours.gif" --size "$size" --delay 0.2 --colors 256 "$dir"/[0-9]*.png
  local t0=$SECONDS_TAKEN m0=$PEAK_KIB s0; s0=$(stat -c %s "$WORK/ours.gif")
  measure convert convert -delay 20 "$dir"/[0-9]*.png -layers optimize +dither -colors 256 -loop 0 "$WORK/convert.gif"
  local t1=$SECONDS_TAKEN m1=$PEAK_KIB s1; s1=$(stat -c %s "$WORK/convert.gif")
  measure tuned env MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=536870912 MALLOC_TOP_PAD_=536870912 \
    convert -delay 20 "$dir"/[0-9]*.png -layers optimize +dither -colors 256 -loop 0 "$WORK/tuned.gif"
  local t2=$SECONDS_TAKEN m2=$PEAK_KIB s2; s2=$(stat -c %s "$WORK/tuned.gif")
  measure ffmpeg ffmpeg -y -v error -framerate 5 -pattern_type glob -i "$dir/[0-9]*.png" \
    -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$WORK/ffmpeg.gif"
  local t3=$SECONDS_TAKEN m3=$PEAK_KIB s3; s3=$(stat -c %s "$WORK/ffmpeg.gif")
  measure smaller "$CLI" gif --quiet -o "$WORK/smaller.gif" --size "$size" --delay 0.2 --colors 256 --smaller-file on "$dir"/[0-9]*.png
  local t4=$SECONDS_TAKEN m4=$PEAK_KIB s4; s4=$(stat -c %s "$WORK/smaller.gif")
  local s5=""
  if command -v gifsicle >/dev/null 2>&1; then
    gifsicle -O3 "$WORK/ours.gif" -o "$WORK/gifsicle.gif"; s5=$(stat -c %s "$WORK/gifsicle.gif")
  fi
  local sources=("$dir"/[0-9]*.png)
  echo "== $label"
  row "lumivexgif-cli gif" "$t0" "$m0" "$s0"
  row "lumivexgif-cli gif --smaller-file on" "$t4" "$m4" "$s4"
  row "convert (stock)" "$t1" "$m1" "$s1"
  row "convert (allocator tuned)" "$t2" "$m2" "$s2"
  row "ffmpeg palettegen/paletteuse" "$t3" "$m3" "$s3"
  [ -n "$s5" ] && echo "gifsicle -O3 of ours: $s5 bytes (--smaller-file on / gifsicle: $(echo "$s4/$s5" | bc -l | cut -c1-5))"
  echo "-- SSIM against the source frames"
  echo "ours $(ssim "$WORK/ours.gif" 5 "${sources[@]}")  smaller-file $(ssim "$WORK/smaller.gif" 5 "${sources[@]}")  convert $(ssim "$WORK/convert.gif" 5 "${sources[@]}")  ffmpeg $(ssim "$WORK/ffmpeg.gif" 5 "${sources[@]}")"
  echo "-- ratios, other / ours"
  ratio "convert (stock)" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
  ratio "convert (allocator tuned)" "$t2" "$m2" "$s2" "$t0" "$m0" "$s0"
  ratio "ffmpeg palette pipeline" "$t3" "$m3" "$s3" "$t0" "$m0" "$s0"
  ratio "ffmpeg / ours --smaller-file on" "$t3" "$m3" "$s3" "$t4" "$m4" "$s4"
}
[ "${BENCH_SOURCED:-}" = 1 ] || run_case "(a) 100 photographic frames, 640x360" "$frames" 640x360
