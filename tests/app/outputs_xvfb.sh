#!/usr/bin/env bash
# The real program under Xvfb making a GIF and an MP4 the way a user does:
# Ctrl+S, the file name typed into "gif动态图保存到" and Enter, the completion
# question answered with 复制到剪贴板 (the clipboard then offers the file's
# address and its bytes as image/gif); the GIF must be byte for byte the one
# lumivexgif-cli makes from the same files. Then Ctrl+Shift+S for an MP4
# (h264, 25 fps), its question answered Yes: the viewer page goes to the HTML
# handler registered in the test's own desktop (tests/hermetic.sh), which
# writes down what it was asked to open.
# Usage: outputs_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
mkdir -p "$work/out"
convert -size 64x48 xc:'#ff0000' "$work/a.png"
convert -size 64x48 plasma:fractal -seed 3 "$work/b.png"
convert -size 64x48 xc:'#0000ff' "$work/c.png"
convert -size 800x600 xc: +noise Random "$work/noise0.png"
convert -size 800x600 xc: +noise Random "$work/noise1.png"

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
"$BIN/lumivexgif" "$work/a.png" "$work/b.png" "$work/c.png" >"$work/app.log" 2>&1 &
pid=$!
main="$(find_window '^Lumivexgif动态图制作工具\(V6\.9\)$')" || fail "no main window"
wait_thumbnails "$main" '#ff0000' '#0000ff' || fail "the pictures were not added"
ctrl_s() { focus "$main"; xdotool key ctrl+s; }
dialog="$(act_until_window '^gif动态图保存到$' ctrl_s)" || fail "no save dialog after Ctrl+S"
focus "$dialog"
xdotool type --delay 10 "$work/out/window.gif"
xdotool key Return
ask="$(find_window '^完成$' 150)" || fail "no completion question"
focus "$ask"
xdotool key alt+c  # 复制到剪贴板(C): the GIF goes to the clipboard
gone '^完成$' || fail "the completion question stayed after 复制到剪贴板"
targets="$(xclip -selection clipboard -t TARGETS -o 2>&1 || true)"
grep -qx 'text/uri-list' <<<"$targets" && grep -qx 'image/gif' <<<"$targets" ||
  fail "the clipboard offers: $targets"
xclip -selection clipboard -t image/gif -o >"$work/out/pasted.gif"
cmp "$work/out/pasted.gif" "$work/out/window.gif" || fail "the clipboard's image/gif is not the GIF"
[ "$(xclip -selection clipboard -t text/uri-list -o | tr -d '\r')" = "file://$work/out/window.gif" ] ||
  fail "the clipboard's address: $(xclip -selection clipboard -t text/uri-list -o)"
echo "clipboard: text/uri-list and image/gif, the GIF's own bytes"
"$BIN/lumivexgif-cli" gif --quiet -o "$work/out/cli.gif" "$work/a.png" "$work/b.png" "$work/c.png"
cmp "$work/out/window.gif" "$work/out/cli.gif" || fail "the window's GIF differs from the command line's"
echo "gif: identical to lumivexgif-cli gif ($(stat -c %s "$work/out/window.gif") bytes)"

focus "$main"
xdotool key ctrl+shift+s
dialog="$(find_window '^mp4视频保存到$')" || fail "no save dialog after Ctrl+Shift+S"
focus "$dialog"
xdotool type --delay 10 "$work/out/window.mp4"
xdotool key Return
ask="$(find_window '^完成$' 300)" || fail "no completion question for the MP4"
focus "$ask"
xdotool key Return  # Yes: the viewer page opens in the HTML handler
for _ in $(seq 1 100); do [ -s "$LUMIVEX_TEST_OPENED" ] && break; sleep 0.1; done
grep -q '^lumivex-test-browser .*play\.html' "$LUMIVEX_TEST_OPENED" ||
  fail "the viewer page was not opened by the HTML handler: $(cat "$LUMIVEX_TEST_OPENED" 2>/dev/null)"
probe="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,r_frame_rate \
  -of csv=p=0 "$work/out/window.mp4")"
[ "$probe" = "h264,25/1" ] || fail "ffprobe says: $probe"
echo "mp4: $probe"
kill -TERM "$pid"
ends_cleanly "after SIGTERM" "$work/app.log"

# The window manager's close button while a long GIF is made: the program asks
# (the progress window blocks the main window, so Qt alone would pass over
# it); Yes stops the build and ends the program, leaving no file.
frames=()
for i in $(seq 1 60); do frames+=("$work/noise$((i % 2)).png"); done
"$BIN/lumivexgif" "${frames[@]}" >"$work/app2.log" 2>&1 &
pid=$!
main="$(find_window '^Lumivexgif动态图制作工具\(V6\.9\)$')" || fail "no main window for the long GIF"
dialog="$(act_until_window '^gif动态图保存到$' ctrl_s)" || fail "no save dialog for the long GIF"
focus "$dialog"
xdotool type --delay 10 "$work/out/closed.gif"
xdotool key Return
find_window '^处理进度$' >/dev/null || fail "no progress window"
"$BIN/x11_tray_host" close "$main"
ask="$(find_window '^提示$')" || fail "closing during the build asked nothing"
focus "$ask"
start=$(date +%s%N)
xdotool key Return  # Yes
ends_cleanly "after Yes to stop and exit" "$work/app2.log"
# Within 5 s even on a loaded machine; the time itself is printed, not judged.
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
left="$(ls -A "$work/out" | grep closed || true)"
[ -z "$left" ] || fail "left behind: $left"
echo "close during a build: asked, ended in $elapsed ms, nothing left"
echo "outputs: passed"
INNER
export BIN work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/inner.sh"
