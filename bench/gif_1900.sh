#!/usr/bin/env bash
# (d) 1900 frames of 400 x 400 to GIF: time and peak memory, against convert
# with the same work. Under Debian's stock ImageMagick policy convert runs out
# of pixel cache ("cache resources exhausted"); our build must not.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
frames="$WORK/screens1900"
make_screens "$frames" 1900
measure ours "$CLI" gif --quiet -o "$WORK/ours1900.gif" --size 400x400 --delay 0.1 "$frames"/[0-9]*.png
t0=$SECONDS_TAKEN m0=$PEAK_KIB s0=$(stat -c %s "$WORK/ours1900.gif")
echo "== (d) 1900 screen-like frames, 400x400"
row "lumivexgif-cli gif" "$t0" "$m0" "$s0"
echo "frames written: $(identify -format '%n\n' "$WORK/ours1900.gif" | head -n 1)"
if /usr/bin/time -f "%e %M" -o "$WORK/c1900.time" convert -delay 10 "$frames"/[0-9]*.png \
     -layers optimize +dither -colors 256 "$WORK/convert1900.gif" 2>"$WORK/c1900.err"; then
  read -r t1 m1 <"$WORK/c1900.time"
  row "convert (stock)" "$t1" "$m1" "$(stat -c %s "$WORK/convert1900.gif")"
  ratio "convert (stock)" "$t1" "$m1" "$(stat -c %s "$WORK/convert1900.gif")" "$t0" "$m0" "$s0"
else
  echo "convert (stock) failed: $(grep -o 'cache resources exhausted' "$WORK/c1900.err" | head -n 1)"
fi
