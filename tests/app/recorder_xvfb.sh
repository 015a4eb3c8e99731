#!/usr/bin/env bash
# The recorder on a real X server, driven with xdotool: opened with
# --recorder over a known background, the region see-through, F8 and F9, the
# save dialog's GIF, MP4 and import into the editor, F8 while that dialog is
# open, and F8 already grabbed by another program; the window's moves within
# the screen and not at all while recording, and nothing of it in the region
# when the strip is in its popup.
# Usage: recorder_xvfb.sh BIN_DIR [GRAB_F8_HELPER] (default: grab_f8 in BIN_DIR)
set -euo pipefail
BIN="$(cd "$1" && pwd)"
GRAB="${2:-$BIN/grab_f8}"
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
export GRAB
mkdir -p "$work/out"
recorder_frames_as_png
known_picture "$work/bg.png" 1280x800 500,300,700,400 640,330,660,350

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
# The known picture over the whole screen, under the recorder.
show_picture "$work/bg.png" || fail "the known picture does not show"
"$BIN/lumivexgif" --recorder >"$work/app.log" 2>&1 &
pid=$!
rec="$(find_window '^Lumivex屏幕录制工具$')" || fail "no recorder window"
[ -z "$(xdotool search --onlyvisible --name '^Lumivexgif动态图制作工具' 2>/dev/null || true)" ] ||
  fail "the main window is showing behind the recorder"
eval "$(xdotool getwindowgeometry --shell "$rec")"
# A point inside the region shows the background below, not the recorder.
import -window root "$work/screen.png"
px=$((X + 200)) py=$((Y + 100))
[ "$(pixel "$work/screen.png" $px $py)" = "$(pixel "$work/bg.png" $px $py)" ] ||
  fail "the region is not see-through"
echo "recorder at $X,$Y ${WIDTH}x$HEIGHT, region see-through"
RX=$X RY=$Y RW=$WIDTH RH=$HEIGHT

# Moved past the screen's left edge, the window comes back to it.
xdotool windowmove "$rec" -60 "$RY"
wait_geometry "$rec" "0,*" || fail "the window was left past the screen's left edge, at $X"
xdotool windowmove "$rec" "$RX" "$RY"
wait_geometry "$rec" "$RX,$RY,*" || fail "the window did not come back to $RX,$RY"
# Narrower than the strip: the strip goes to the popup and the whole window is
# the region, with not one pixel of the window left in it.
xdotool windowsize "$rec" 300 200
wait_geometry "$rec" "$RX,$RY,300,200" || fail "the window was not made 300x200"
# The popup appears and the shape is emptied a moment after the resize.
narrow_ok() {
  local p
  import -window root "$work/narrow.png"
  [ "$(pixel "$work/narrow.png" $((RX + 100)) $((RY + 210)))" != \
    "$(pixel "$work/bg.png" $((RX + 100)) $((RY + 210)))" ] || { why="no popup with the strip below the window"; return 1; }
  for p in "0 0" "1 1" "299 199" "150 100"; do
    set -- $p
    [ "$(pixel "$work/narrow.png" $((RX + $1)) $((RY + $2)))" = \
      "$(pixel "$work/bg.png" $((RX + $1)) $((RY + $2)))" ] ||
      { why="the recorder shows at $1,$2 of its region with the strip in the popup"; return 1; }
  done
}
why=""
for _ in $(seq 1 25); do narrow_ok && break; sleep 0.2; done
narrow_ok || fail "$why"
xdotool windowsize "$rec" "$RW" "$RH"
wait_geometry "$rec" "$RX,$RY,$RW,$RH" || fail "the window is at $X,$Y ${WIDTH}x$HEIGHT"
echo "moves stay on the screen; narrow, the region is all see-through"

# F8 records, F9 stops, "保存" opens. The window does not move while recording.
xdotool key F8
f8_at=$(date +%s.%N)
wait_fixed_size "$rec" || fail "F8 did not start a recording"
xdotool windowmove "$rec" $((RX + 40)) $((RY + 30))
sleep 1.9  # about 2 s of recording in all
eval "$(xdotool getwindowgeometry --shell "$rec")"
[ "$X,$Y" = "$RX,$RY" ] || fail "the window moved to $X,$Y while recording"
# While recording, F8 does nothing for the recorder: another program can have it.
"$GRAB" >"$work/grab_rec.out" &
grab=$!
for _ in $(seq 1 50); do [ -s "$work/grab_rec.out" ] && break; sleep 0.1; done
kill "$grab"
[ "$(cat "$work/grab_rec.out")" = grabbed ] || fail "F8 stays grabbed while recording"
# "暂停" in the record button's place; a second click "继续": the second
# between them is not in the recording.
xdotool mousemove $((RX + RW - 143 + 34)) $((RY + RH - 27 + 13)) click 1
pause_at=$(date +%s.%N)
sleep 1
xdotool click 1
resume_at=$(date +%s.%N)
sleep 0.5
xdotool key F9
f9_at=$(date +%s.%N)
save="$(find_window '^保存$')" || fail "no save dialog after F8 and F9"
# F8 while the dialog is open changes nothing.
xdotool key F8
sleep 1
xdotool key F9
sleep 0.5
focus "$save"
# GIF with "   3次": Tab from the default button is fragile; the loop list is
# reached with its keyboard: Alt is not needed, the list takes focus by click.
eval "$(xdotool getwindowgeometry --shell "$save")"
xdotool mousemove $((X + 143)) $((Y + 78)) click 1
sleep 0.3
xdotool key Down Down Down Return
sleep 0.3
xdotool mousemove $((X + 65)) $((Y + 192)) click 1  # 保存
dialog="$(find_window '^gif动态图保存到$')" || fail "no GIF save dialog"
focus "$dialog"
xdotool type --delay 10 "$work/out/rec.gif"
xdotool key Return
ask="$(find_window '^完成$' 150)" || fail "no completion question after the GIF"
focus "$ask"
xdotool key Escape
# Each frame lasts as long as the screen showed it: the delays add up to
# the time between the keys less the pause, whatever grabs slipped on a busy
# machine; the last frame until F9 and the frame before the pause until the
# pause (measured here: within a hundredth). Up to a tenth over for the keys'
# way through xdotool and the X server to the program.
delays="$(identify -format '%T\n' "$work/out/rec.gif")"
frames="$(echo "$delays" | wc -l)"
sum="$(echo "$delays" | awk '{s += $1} END {print s}')"
# The last frame lasts until F9, which may come soon after its grab.
small="$(echo "$delays" | head -n -1 | awk '$1 < 5' | wc -l)"
span="$(awk -v a="$f8_at" -v b="$f9_at" -v p="$pause_at" -v r="$resume_at" \
  'BEGIN { printf "%.2f", b - a - (r - p) }')"
awk -v s="$sum" -v t="$span" 'BEGIN { exit !(s >= (t - 0.6) * 100 && s <= t * 100 + 10) }' ||
  fail "GIF delays add up to $sum hundredths for $span s recorded between F8 and F9"
echo "delays: $sum hundredths; between the keys, less the pause: $span s"
[ "$small" = 0 ] || fail "$small frames shorter than 5 hundredths at 10 fps"
[ "$frames" -ge 12 ] || fail "$frames frames for about 2 s at 10 fps"
identify -verbose "$work/out/rec.gif" >"$work/verbose.txt"
loops="$(grep -m1 'Iterations:' "$work/verbose.txt" | tr -dc '0-9')"
[ "$loops" = "3" ] || fail "loop count $loops, not the chosen 3"
echo "gif: $frames frames, $sum hundredths for $span s recorded (a pause left out), loop 3"
focus "$save"
xdotool mousemove $((X + 221)) $((Y + 31)) click 1  # 保存为 mp4 视频
xdotool mousemove $((X + 65)) $((Y + 192)) click 1
dialog="$(find_window '^mp4视频保存到$')" || fail "no MP4 save dialog"
focus "$dialog"
xdotool type --delay 10 "$work/out/rec.mp4"
xdotool key Return
ask="$(find_window '^完成$' 300)" || fail "no completion question after the MP4"
focus "$ask"
xdotool key Escape
probe="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$work/out/rec.mp4")"
[ "$probe" = "h264" ] || fail "ffprobe: $probe"
# The video lasts as long as the GIF: both from the grab times.
length="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/out/rec.mp4")"
awk -v l="$length" -v s="$sum" 'BEGIN { d = l * 100 - s; exit !(d > -2 && d < 2) }' ||
  fail "the MP4 lasts $length s, the GIF $sum hundredths"
echo "mp4: $probe, $length s"
# Into the editor: the recorder closes and the main window shows the frames.
focus "$save"
sub="$(work_subfolder)"
now=$(date +%s)
for t in $now $((now + 1)) $((now + 2)); do  # clashing names must be left alone
  echo "not ours" >"$sub/$t-1001.png"
done
xdotool mousemove $((X + 175)) $((Y + 192)) click 1  # 导入gif编辑器
main="$(find_window '^Lumivexgif动态图制作工具\(V6\.9\)$' 150)" || fail "the main window did not come back"
gone '^Lumivex屏幕录制工具$' || fail "the recorder is still open"
pngs=("$sub"/*-1*.png)
made=0
for f in "${pngs[@]}"; do
  [ "$(head -c 8 "$f")" = "not ours" ] && continue
  made=$((made + 1))
done
for t in $now $((now + 1)) $((now + 2)); do
  [ "$(cat "$sub/$t-1001.png")" = "not ours" ] || fail "an existing work file was overwritten"
done
[ "$made" = "$frames" ] || fail "$made frames imported of the $frames recorded"
# A frame is the background of the region, pixel for pixel.
first=""
for f in "$sub"/*-1001*.png; do
  [ "$(head -c 8 "$f")" = "not ours" ] || { first="$f"; break; }
done
size="$(identify -format '%wx%h' "$first")"
convert "$work/bg.png" -crop "${size}+${RX}+${RY}" +repage "$work/expected.png"
ae="$(compare -metric AE "$first" "$work/expected.png" null: 2>&1 || true)"
[ "$ae" = "0" ] || fail "frame differs from the screen by $ae pixels"
echo "import: $made PNG frames, AE $ae"

# F8 held by another program: said once, the buttons still record.
kill -TERM "$pid"; wait "$pid" || true
"$GRAB" >"$work/grab.out" &
grab=$!
for _ in $(seq 1 50); do grep -q grabbed "$work/grab.out" 2>/dev/null && break; sleep 0.1; done
"$BIN/lumivexgif" --recorder >"$work/app2.log" 2>&1 &
pid=$!
note="$(find_window '^提示$')" || fail "no message about F8 being taken"
focus "$note"
xdotool key Return
rec="$(find_window '^Lumivex屏幕录制工具$')" || fail "no recorder window"
eval "$(xdotool getwindowgeometry --shell "$rec")"
xdotool mousemove $((X + WIDTH - 109)) $((Y + HEIGHT - 13)) click 1  # 录制(F8)
sleep 1
xdotool mousemove $((X + WIDTH - 37)) $((Y + HEIGHT - 13)) click 1   # 停止(F9)
find_window '^保存$' >/dev/null || fail "the record button did not record"
kill "$grab"
kill -TERM "$pid"; wait "$pid" || true
kill "$shown" 2>/dev/null || true
echo "recorder: passed"
INNER
export BIN work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash ${RECORDER_TRACE:+-x} "$work/inner.sh"
