#!/usr/bin/env bash
# (f) A real screencast (a terminal under Xvfb, 70 s at 10 fps, see
# screencast.sh): imported into frame files, against ffmpeg's extraction and
# convert -coalesce (the pictures must be the same, AE 0); then the frames
# rebuilt into a GIF with the window's default settings (and with the
# smaller-file option, and fitted under 300 KB), against ffmpeg's palette
# pipeline and convert on the same frames, with sizes, gifsicle -O3 and SSIM
# against the frames.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
gif="$WORK/screencast.gif"
make_screencast "$gif"
n=$(identify -format '.' "$gif" | wc -c)

rm -rf "$WORK/sc-ours" "$WORK/sc-ffmpeg" "$WORK/sc-convert"
mkdir -p "$WORK/sc-ffmpeg" "$WORK/sc-convert"
measure ours "$CLI" import-gif "$gif" -d "$WORK/sc-ours" --save-project "$WORK/sc.lvproj" --quiet
t0=$SECONDS_TAKEN m0=$PEAK_KIB s0=$(du -sb "$WORK/sc-ours" | cut -f1)
measure ffmpeg ffmpeg -v error -i "$gif" "$WORK/sc-ffmpeg/%04d.png"
t1=$SECONDS_TAKEN m1=$PEAK_KIB s1=$(du -sb "$WORK/sc-ffmpeg" | cut -f1)
try_measure convert convert "$gif" -coalesce "$WORK/sc-convert/%04d.png"
t2=$SECONDS_TAKEN m2=$PEAK_KIB s2=$(du -sb "$WORK/sc-convert" | cut -f1)
echo "== (f) screencast import, $n frames of $(identify -format '%Wx%H\n' "$gif" | head -n 1)"
row "lumivexgif-cli import-gif" "$t0" "$m0" "$s0"
row "ffmpeg -i in.gif %04d.png" "$t1" "$m1" "$s1"
[ -n "$t2" ] && row "convert -coalesce" "$t2" "$m2" "$s2"
echo "-- ratios, other / ours"
ratio "ffmpeg" "$t1" "$m1" "$s1" "$t0" "$m0" "$s0"
[ -n "$t2" ] && ratio "convert -coalesce" "$t2" "$m2" "$s2" "$t0" "$m0" "$s0"
ours=("$WORK/sc-ours"/*.png)
theirs=("$WORK/sc-ffmpeg"/*.png)
bad=0
for ((i = 0; i < ${#ours[@]}; i++)); do
  [ "$(compare -metric AE "${ours[i]}" "${theirs[i]}" null: 2>&1)" = "0" ] || bad=$((bad + 1))
done
echo "frames compared with ffmpeg's: ${#ours[@]} against ${#theirs[@]}, $bad differ (AE > 0)"

frames=("$WORK/sc-ours"/*.png)
measure build "$CLI" gif --quiet -o "$WORK/sc-ours.gif" --project "$WORK/sc.lvproj"
t3=$SECONDS_TAKEN m3=$PEAK_KIB s3=$(stat -c %s "$WORK/sc-ours.gif")
measure smaller "$CLI" gif --quiet --smaller-file on -o "$WORK/sc-smaller.gif" --project "$WORK/sc.lvproj"
t4=$SECONDS_TAKEN m4=$PEAK_KIB s4=$(stat -c %s "$WORK/sc-smaller.gif")
measure fitted "$CLI" gif --quiet --max-size 300K -o "$WORK/sc-300k.gif" --project "$WORK/sc.lvproj"
t7=$SECONDS_TAKEN m7=$PEAK_KIB s7=$(stat -c %s "$WORK/sc-300k.gif")
measure ffbuild ffmpeg -y -v error -framerate 10 -pattern_type glob -i "$WORK/sc-ours/*.png" \
  -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$WORK/sc-ffmpeg.gif"
t5=$SECONDS_TAKEN m5=$PEAK_KIB s5=$(stat -c %s "$WORK/sc-ffmpeg.gif")
try_measure cbuild convert -delay 10 "${frames[@]}" -layers optimize +dither -colors 256 -loop 0 "$WORK/sc-convert.gif"
t6=$SECONDS_TAKEN m6=$PEAK_KIB s6=$(stat -c %s "$WORK/sc-convert.gif" 2>/dev/null || echo 0)
echo "== (f) screencast rebuilt into a GIF"
row "lumivexgif-cli gif" "$t3" "$m3" "$s3"
row "lumivexgif-cli gif --smaller-file on" "$t4" "$m4" "$s4"
row "lumivexgif-cli gif --max-size 300K" "$t7" "$m7" "$s7"
echo "   what --max-size 300K gave up: $(cat "$WORK/fitted.err")"
row "ffmpeg palettegen/paletteuse" "$t5" "$m5" "$s5"
[ -n "$t6" ] && row "convert -layers optimize" "$t6" "$m6" "$s6"
if command -v gifsicle >/dev/null 2>&1; then
  gifsicle -O3 "$WORK/sc-ours.gif" -o "$WORK/sc-gifsicle.gif"
  measure gifsicle gifsicle -O3 "$WORK/sc-ffmpeg.gif" -o "$WORK/sc-ffmpeg-O3.gif"
  t8=$SECONDS_TAKEN m8=$PEAK_KIB s8=$(stat -c %s "$WORK/sc-ffmpeg-O3.gif")
  row "gifsicle -O3 of ffmpeg's (after it)" "$t8" "$m8" "$s8"
  echo "gifsicle -O3 of ours: $(stat -c %s "$WORK/sc-gifsicle.gif") bytes; the original: $(stat -c %s "$gif") bytes"
fi
echo "-- SSIM against the frames (each GIF resampled to 10 fps: a smaller file shows a repeated picture once)"
echo "ours $(ssim "$WORK/sc-ours.gif" 10 "${frames[@]}")  smaller-file $(ssim "$WORK/sc-smaller.gif" 10 "${frames[@]}")  ffmpeg $(ssim "$WORK/sc-ffmpeg.gif" 10 "${frames[@]}")"
[ -n "${s8:-}" ] && echo "gifsicle -O3 of ffmpeg's $(ssim "$WORK/sc-ffmpeg-O3.gif" 10 "${frames[@]}")"
[ -n "$t6" ] && echo "convert $(ssim "$WORK/sc-convert.gif" 10 "${frames[@]}")"
echo "-- ratios, other / ours"
ratio "ffmpeg palette pipeline" "$t5" "$m5" "$s5" "$t3" "$m3" "$s3"
ratio "ffmpeg / ours --smaller-file on" "$t5" "$m5" "$s5" "$t4" "$m4" "$s4"
[ -n "$t6" ] && ratio "convert -layers optimize" "$t6" "$m6" "$s6" "$t3" "$m3" "$s3"
true
