#!/usr/bin/env bash
# The real program on a real X server (Xvfb), driven with xdotool: the window
# appears with its title, the pictures given as arguments appear as
# thumbnails, F2 shows the message log, SIGTERM ends the process within 5 s and
# removes its work subfolder.
# Usage: smoke_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
solid_pictures 60x60

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
# The window, and the three pictures as thumbnails: each colour in the
# thumbnail strip.
start_with_solids "$work/out.log"
echo "window $win: $(xdotool getwindowname "$win")"
echo "thumbnails: red, green and blue"

# F2 with the keyboard focus in the window shows the message log.
[ -z "$(xdotool search --onlyvisible --name '^信息 - F2$' 2>/dev/null || true)" ] ||
  fail "the message log is up before F2"
xdotool windowfocus --sync "$win" || true
xdotool key F2
log="$(find_window '^信息 - F2$' 25)" || fail "F2 did not show 信息 - F2"
echo "message log: $log"

# This instance's work subfolder: the one whose lock file it holds open.
sub="$(work_subfolder)"
[ -n "$sub" ] && [ -d "$sub" ] || fail "no work subfolder held by the program"
echo "work subfolder: $sub"

kill -TERM "$pid"
start=$(date +%s%N)
ends_cleanly "after SIGTERM" "$work/out.log"
echo "ended $(( ($(date +%s%N) - start) / 1000000 )) ms after SIGTERM"
[ -e "$sub" ] && fail "work subfolder left behind: $sub"
# The exit path wrote the settings it keeps.
grep -q 'mp4_save_quality' "$XDG_CONFIG_HOME"/*/* 2>/dev/null || \
  grep -rq 'mp4_save_quality' "$HOME" || fail "settings not written at exit"
# The end of the session (SIGHUP) and Ctrl+C in the starting terminal
# (SIGINT) take the same way out.
for sig in HUP INT; do
  "$BIN/lumivexgif" "$work/red.png" >"$work/out.log" 2>&1 &
  pid=$!
  find_window '^Lumivexgif动态图制作工具\(V6\.9\)$' >/dev/null || fail "no window before SIG$sig"
  sub="$(work_subfolder)"
  [ -d "$sub" ] || fail "no work subfolder before SIG$sig"
  kill -"$sig" "$pid"
  ends_cleanly "after SIG$sig" "$work/out.log"
  [ -e "$sub" ] && fail "work subfolder left behind after SIG$sig: $sub"
  echo "SIG$sig: ended, work subfolder removed"
done
echo "smoke: passed"
INNER
export BIN work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/inner.sh"
