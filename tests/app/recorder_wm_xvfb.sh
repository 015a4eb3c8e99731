#!/usr/bin/env bash
# The recorder under a window manager (openbox) with two monitors side by
# side: maximised on the second monitor it covers that monitor, without its
# caption; while recording, the window manager's restore is undone (the
# region must not change under the recording); restored by the window
# manager while idle, it gets its caption and its place back.
# Usage: recorder_wm_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
for tool in xrandr xdotool xprop xwininfo openbox wmctrl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
xrandr --setmonitor left 640/163x480/122+0+0 screen >/dev/null
xrandr --setmonitor right 640/163x480/122+640+0 none >/dev/null
# Its own configuration folder: nothing of the user's openbox set-up.
XDG_CONFIG_HOME="$work/wm" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
for _ in $(seq 1 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start: $(cat "$work/wm.log")"
"$BIN/lumivexgif" --recorder >"$work/app.log" 2>&1 &
pid=$!
rec="$(find_window '^Lumivex屏幕录制工具$')" || fail "no recorder window"
xdotool windowmove "$rec" 760 100
sleep 0.5
maximise() { wmctrl -i -r "$rec" -b "$1",maximized_vert,maximized_horz; }
extents() { xprop -id "$rec" _NET_FRAME_EXTENTS 2>/dev/null | sed 's/.*= //'; }

maximise add
wait_geometry "$rec" "640,0,640,480" || { xwininfo -root -tree | grep -i lumivex; cat "$work/app.log"; tail -5 "$work/wm.log"; fail "maximised on the second monitor: at $X,$Y ${WIDTH}x$HEIGHT"; }
[ "$(extents)" = "0, 0, 0, 0" ] || fail "maximised, the caption is still there: $(extents)"
echo "maximised: covers the second monitor (640,0 640x480), no caption"

# While recording, the window manager's restore is put back.
xdotool key F8
sleep 0.5
maximise remove
sleep 1
eval "$(xdotool getwindowgeometry --shell "$rec")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "640,0,640,480" ] || fail "restored while recording, to $X,$Y ${WIDTH}x$HEIGHT"
xdotool windowminimize "$rec"
sleep 1
xwininfo -id "$rec" | grep -q 'IsViewable' || fail "minimised while recording"
eval "$(xdotool getwindowgeometry --shell "$rec")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "640,0,640,480" ] || fail "after a minimise while recording: $X,$Y ${WIDTH}x$HEIGHT"
xdotool key F9
save="$(find_window '^保存$')" || fail "no save dialog"
focus "$save"
xdotool key Escape
gone '^保存$' || fail "the save dialog stayed"
echo "recording: the window manager's restore and minimise were undone"

# Idle, restored by the window manager (not Esc): caption and place come back.
maximise remove
wait_geometry "$rec" "*,*,440,263" || fail "restored: ${WIDTH}x$HEIGHT, not 440x263"
for _ in $(seq 1 25); do [ "$(extents)" != "0, 0, 0, 0" ] && break; sleep 0.2; done
[ "$(extents)" != "0, 0, 0, 0" ] || fail "restored without its caption"
[ "$X" -ge 640 ] || fail "restored onto the first monitor, at $X,$Y"
echo "restored by the window manager: caption back ($(extents)), 440x263 at $X,$Y"
kill -TERM "$pid"; wait "$pid" || true
kill "$wm" 2>/dev/null || true
INNER
export LIB BIN work
xvfb-run -a -s "-screen 0 1280x480x24 -noreset" bash "$work/inner.sh"
echo "recorder under a window manager: passed"
