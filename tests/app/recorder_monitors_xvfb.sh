#!/usr/bin/env bash
# The recorder with two monitors side by side (two RandR monitors on one X
# screen, as a laptop with a second display has): a region on the second
# monitor and a region across both record the screen's own pixels, and a
# size typed on the second monitor is not limited by the first one's edge.
# Usage: recorder_monitors_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
for tool in xrandr xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
recorder_frames_as_png
known_picture "$work/bg.png" 1280x480 600,100,700,300 900,200,930,230

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
# The screen's output goes to the left monitor, which replaces the one
# covering the whole screen.
xrandr --setmonitor left 640/163x480/122+0+0 screen >/dev/null
xrandr --setmonitor right 640/163x480/122+640+0 none >/dev/null
[ "$(xrandr --listmonitors | head -n1)" = "Monitors: 2" ] || fail "not two monitors: $(xrandr --listmonitors)"
# The known picture over the whole screen, under the recorder.
show_picture "$work/bg.png" || fail "the known picture does not show"
for place in "760 100 on the second monitor" "480 120 across both"; do
  set -- $place
  "$BIN/lumivexgif" --recorder >"$work/app.log" 2>&1 &
  pid=$!
  rec="$(find_window '^Lumivex屏幕录制工具$')" || fail "no recorder window"
  xdotool windowmove "$rec" "$1" "$2"
  wait_geometry "$rec" "*" || true
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$rec")"
  if [ "$1" = 760 ]; then
    # A width typed on the second monitor is taken as typed: the first
    # monitor's edge is no limit there.
    focus "$rec"
    xdotool mousemove $((X + 185)) $((Y + HEIGHT - 27 + 13)) click 1
    xdotool key ctrl+a
    xdotool type --delay 20 "480"
    xdotool key Return
    wait_geometry "$rec" "*,*,480,*" || fail "a width of 480 typed on the second monitor gave $WIDTH"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$rec")"
  fi
  RX=$X RY=$Y
  xdotool key F8
  sleep 0.6
  xdotool key F9
  save="$(find_window '^保存$')" || fail "no save dialog ${*:3}"
  focus "$save"
  eval "$(xdotool getwindowgeometry --shell "$save")"
  xdotool mousemove $((X + 175)) $((Y + 192)) click 1  # 导入gif编辑器
  find_window '^Lumivexgif动态图制作工具\(V6\.9\)$' 150 >/dev/null ||
    fail "the frames did not go into the editor ${*:3}"
  sub="$(work_subfolder)"
  first="$(ls "$sub"/*-1001*.png | head -n1)"
  size="$(identify -format '%wx%h' "$first")"
  convert "$work/bg.png" -crop "${size}+${RX}+${RY}" +repage "$work/expected.png"
  ae="$(compare -metric AE "$first" "$work/expected.png" null: 2>&1 || true)"
  [ "$ae" = "0" ] || fail "${*:3}: a frame differs from the screen at $RX,$RY by $ae pixels"
  echo "${*:3}: frames of $size at $RX,$RY, the screen's pixels (AE 0)"
  kill -TERM "$pid"; wait "$pid" || true
done
kill "$shown" 2>/dev/null || true
INNER
export LIB BIN work
xvfb-run -a -s "-screen 0 1280x480x24 -noreset" bash "$work/inner.sh"
echo "recorder monitors: passed"
