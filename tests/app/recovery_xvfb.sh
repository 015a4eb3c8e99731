#!/usr/bin/env bash
# Recovery after a kill, in the real program on a real X server: three
# pictures, a delay set through the context menu and a text stamp typed, a
# GIF made with Ctrl+S; then SIGKILL. The next start asks
# "上次的编辑没有正常结束，是否恢复？", Yes brings the session back, and the GIF
# made then is byte for byte the first one. A truncated recovery file is
# set aside with a date in its name and the start goes on.
# Usage: recovery_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
mkdir -p "$work/out"
solid_pictures 64x48

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
state="$XDG_STATE_HOME/lumivexgif"
title='^Lumivexgif动态图制作工具\(V6\.9\)$'
at() {  # X Y: a click at the main window's client point
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
  sleep 0.3
}
recovery_has() {  # PATTERN: waits up to 5 s for the running instance's recovery file to match
  for _ in $(seq 1 50); do
    grep -qE "$1" "$state"/recovery-run-*.lvproj 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
make_gif() {  # FILE
  ctrl_s() { focus "$main"; xdotool key ctrl+s; }
  dialog="$(act_until_window '^gif动态图保存到$' ctrl_s)" || fail "no save dialog after Ctrl+S"
  focus "$dialog"
  xdotool type --delay 10 "$1"
  xdotool key Return
  ask="$(find_window '^完成$' 150)" || fail "no completion question for $1"
  focus "$ask"
  xdotool key Escape
  gone '^完成$' || fail "the completion question stayed"
}

start_with_solids "$work/app1.log"
main="$win"
recovery_has '"delay": *0\.2' || fail "no recovery file within 5 s of the start: $(ls -la "$state" 2>&1)"

# Every delay to 0.5 s: the context menu's "全部图片延迟" by keys.
focus "$main"
at 900 100   # the strip's empty end: nothing selected
xdotool key Menu
sleep 0.5
xdotool key Down Down Down Right   # 添加图片, 移除全部, 全部图片延迟
sleep 0.3
xdotool key Down Down Down Down Return   # 0.1秒 ... 0.5秒
recovery_has '"delay": *0\.5' || fail "the delay did not reach the recovery file"
echo "delay set, in the recovery file"
# A text stamp: "加文字" on, then "hi" typed for the first frame.
at 39 214
at 46 107
at 343 240
xdotool type --delay 20 "hi"
recovery_has '"text": *"hi"' || fail "the text did not reach the recovery file"
echo "text typed, in the recovery file"
make_gif "$work/out/before.gif"
delays="$(identify -format '%T ' "$work/out/before.gif")"
[ "$delays" = "50 50 50 " ] || fail "the GIF before the kill has delays $delays, not 0.5 s each"
# The stamp: the first frame is no longer plain red.
colours="$(convert "$work/out/before.gif[0]" -format %k info:)"
[ "$colours" -gt 1 ] || fail "the first frame has no text on it"

kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
echo "killed"

"$BIN/lumivexgif" >"$work/app2.log" 2>&1 &
pid=$!
ask="$(find_window '^提示$')" || fail "the start asked nothing: $(cat "$work/app2.log")"
focus "$ask"
xdotool key Return  # Yes
main="$(find_window "$title")" || fail "no main window after the question"
wait_thumbnails "$main" "${solid_colours[@]}" || fail "the recovered frames do not show"
make_gif "$work/out/after.gif"
cmp "$work/out/before.gif" "$work/out/after.gif" ||
  fail "the GIF made after recovering differs from the one made before the kill"
echo "recovered: the GIF is byte for byte the one made before the kill ($(stat -c %s "$work/out/after.gif") bytes)"

# Killed again; its recovery file cut short.
recovery_has '"text": *"hi"' || fail "the recovered session was not written again"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
file="$(ls "$state"/recovery-run-*.lvproj)"
head -c 60 "$file" >"$file.cut" && mv "$file.cut" "$file"
"$BIN/lumivexgif" >"$work/app3.log" 2>&1 &
pid=$!
ask="$(find_window '^提示$')" || fail "the start asked nothing about the cut file"
focus "$ask"
xdotool key Return  # Yes
told="$(find_window '^提示$')" || fail "the damaged file was not told of"
focus "$told"
xdotool key Return
main="$(find_window "$title")" || fail "the start did not go on"
ls "$state"/recovery-run-*-*.damaged.lvproj >/dev/null 2>&1 || fail "the damaged file was not kept aside: $(ls "$state")"
echo "damaged file: told, kept aside as $(basename "$(ls "$state"/*.damaged.lvproj)")"
kill -TERM "$pid"
ends_cleanly "after SIGTERM" "$work/app3.log"
[ -z "$(ls "$state"/recovery-run-*.lvproj 2>/dev/null | grep -v damaged || true)" ] ||
  fail "a normal end left its recovery file"
echo "recovery: passed"
INNER
export BIN work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/inner.sh"
