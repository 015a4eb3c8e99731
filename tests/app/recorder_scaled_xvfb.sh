#!/usr/bin/env bash
# The recorder with Qt's scaling (QT_SCALE_FACTOR 1.5 and 2) on a real X
# server: the frames it records are the screen's own pixels under the
# region, at the screen's resolution, not the window's logical size.
# Usage: recorder_scaled_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
recorder_frames_as_png
known_picture "$work/bg.png" 1280x800 500,300,700,400 640,330,660,350

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
# The known picture over the whole screen, under the recorder.
show_picture "$work/bg.png" || fail "the known picture does not show"
for scale in 1.5 2; do
  QT_SCALE_FACTOR=$scale "$BIN/lumivexgif" --recorder >"$work/app.log" 2>&1 &
  pid=$!
  rec="$(find_window '^Lumivex屏幕录制工具$')" || fail "no recorder window at scale $scale"
  eval "$(xdotool getwindowgeometry --shell "$rec")"
  RX=$X RY=$Y RW=$WIDTH
  xdotool key F8
  sleep 0.7
  xdotool key F9
  save="$(find_window '^保存$')" || fail "no save dialog at scale $scale"
  focus "$save"
  eval "$(xdotool getwindowgeometry --shell "$save")"
  # 导入gif编辑器, where the dialog's own scaling puts it.
  xdotool mousemove "$(awk -v x="$X" -v s="$scale" 'BEGIN { printf "%d", x + 175 * s }')" \
    "$(awk -v y="$Y" -v s="$scale" 'BEGIN { printf "%d", y + 192 * s }')" click 1
  find_window '^Lumivexgif动态图制作工具\(V6\.9\)$' 150 >/dev/null ||
    fail "the frames did not go into the editor at scale $scale"
  sub="$(work_subfolder)"
  first="$(ls "$sub"/*-1001*.png | head -n1)"
  size="$(identify -format '%wx%h' "$first")"
  # At the screen's resolution: as wide as the window's client in screen
  # pixels, from its first column, not its logical width.
  [ "${size%x*}" = "$RW" ] || fail "at scale $scale a frame is $size for a region $RW pixels wide"
  convert "$work/bg.png" -crop "${size}+${RX}+${RY}" +repage "$work/expected.png"
  ae="$(compare -metric AE "$first" "$work/expected.png" null: 2>&1 || true)"
  [ "$ae" = "0" ] || fail "at scale $scale a frame differs from the screen at $RX,$RY by $ae pixels"
  echo "scale $scale: frames of $size, the screen's pixels at $RX,$RY (AE 0)"
  kill -TERM "$pid"; wait "$pid" || true
done
kill "$shown" 2>/dev/null || true
INNER
export LIB BIN work
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/inner.sh"
echo "recorder scaled: passed"
