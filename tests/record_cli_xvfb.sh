#!/usr/bin/env bash
# lumivexgif-cli record on a real X server (Xvfb): its usage errors, the
# pixels it records (a known picture on the root window, AE 0, inside and
# across the screen's edge), the frames' times, and Ctrl+C: the first ends
# the recording and saves it, the length being what was recorded.
# Usage: record_cli_xvfb.sh CLI
set -euo pipefail
CLI="$1"
for tool in xvfb-run display convert compare identify ffprobe; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -n "${LUMIVEX_TEST_OPENED:-}" ] || { echo "run this through tests/hermetic.sh" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Wrong usage: exit 2 with a message, before any screen is needed.
while read -r args; do
  set +e
  # shellcheck disable=SC2086
  "$CLI" record $args >out.txt 2>err.txt
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "record $args: exit $rc, not 2"
  [ -s err.txt ] || fail "record $args: no message"
done <<'CASES'
-o x.gif --fps 0
-o x.gif --fps 31
-o x.gif --seconds -1
-o x.gif --region 0,0,0,10
-o x.gif --region 1,2,3
-o x.gif --format bmp
--full --seconds 1
CASES
# No screen: exit 1, saying what is needed.
set +e
env -u DISPLAY "$CLI" record -o x.gif --seconds 1 2>err.txt
rc=$?
set -e
[ "$rc" = 1 ] && grep -q X11 err.txt || fail "without a display: exit $rc, $(cat err.txt)"
echo "usage errors exit 2, no display exits 1"

# A picture with a different colour in every 16-pixel square, as the root
# window's background.
convert -size 640x480 xc: -sparse-color barycentric '0,0 #ff0000 639,0 #00ff00 0,479 #0000ff 639,479 #ffffff' \
  -scale 40x30! -scale 640x480! -depth 8 screen.png
cat >inner.sh <<'INNER'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
# display exits 1 after setting the root window's background: what counts
# is the screen showing it.
display -window root screen.png || true
import -window root shown.png
[ "$(compare -metric AE shown.png screen.png null: 2>&1 || true)" = 0 ] ||
  fail "the root window does not show the picture"
# PNG frames of a region inside the screen: the pixels under it exactly.
"$CLI" record --region 48,32,200,120 --fps 10 --seconds 1 --format png --pointer off -o frames \
  --quiet >listing.txt || fail "record into a folder failed"
[ "$(wc -l <listing.txt)" -ge 8 ] || fail "$(wc -l <listing.txt) frames for 1 s at 10 fps"
first="$(head -n1 listing.txt | cut -f1)"
convert screen.png -crop 200x120+48+32 +repage want.png
ae="$(compare -metric AE "$first" want.png null: 2>&1 || true)"
[ "$ae" = 0 ] || fail "a recorded frame differs from the screen in $ae pixels"
sum="$(cut -f2 listing.txt | awk '{s += $1} END {printf "%.2f", s}')"
[ "$sum" = "1.00" ] || fail "the frames' delays add up to $sum s for 1 s"
# Across the screen's right edge: the part off the screen is black.
"$CLI" record --region 600,0,80,40 --seconds 0.2 --format png --pointer off -o edge --quiet \
  >edge.txt || fail "record across the edge failed"
f="$(head -n1 edge.txt | cut -f1)"
[ "$(identify -format '%wx%h' "$f")" = 80x40 ] || fail "the frame across the edge is not 80x40"
convert screen.png -crop 40x40+600+0 +repage want_edge.png
convert "$f" -crop 40x40+0+0 +repage got_edge.png
[ "$(compare -metric AE got_edge.png want_edge.png null: 2>&1 || true)" = 0 ] ||
  fail "the part on the screen differs"
[ "$(convert "$f" -crop 40x40+40+0 +repage -format '%[fx:maxima.r+maxima.g+maxima.b]' info:)" = 0 ] ||
  fail "the part off the screen is not black"
echo "frames: the screen's pixels (AE 0), black off the screen, delays add up to 1 s"

# Ctrl+C ends the recording and saves it: the GIF and the MP4 last as long
# as the recording did.
for out in r.gif r.mp4; do
  "$CLI" record --full --fps 30 -o "$out" --quiet >/dev/null 2>err.txt &
  pid=$!
  sleep 2
  kill -INT "$pid"
  set +e
  wait "$pid"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "after Ctrl+C: exit $rc, $(cat err.txt)"
done
gif_s="$(identify -format '%T\n' r.gif | awk '{s += $1} END {printf "%.2f", s / 100}')"
mp4_s="$(ffprobe -v error -show_entries format=duration -of csv=p=0 r.mp4)"
awk -v g="$gif_s" -v m="$mp4_s" 'BEGIN { exit !(g > 1.5 && g < 3.5 && m > 1.5 && m < 3.5) }' ||
  fail "after 2 s and Ctrl+C the GIF lasts $gif_s s and the MP4 $mp4_s s"
echo "Ctrl+C saves: the GIF lasts $gif_s s, the MP4 $mp4_s s"
INNER
export CLI
# -noreset: the server would reset when the screen probe lets go, before the recording.
xvfb-run -a -s "-screen 0 640x480x24 -noreset" bash inner.sh

echo "record: passed"
