#!/usr/bin/env bash
# The tray under Xvfb with a minimal tray of our own (x11_tray_host): with
# "窗口隐藏到系统托盘中" chosen, the close button hides the window to a tray
# icon, a left click on the icon brings it back, and the icon's menu
# ("显示主窗口", "退出") ends the program through the exit path.
# Usage: tray_xvfb.sh BIN_DIR TRAY_HOST
set -euo pipefail
BIN="$(cd "$1" && pwd)"
TRAY="$2"
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
convert -size 60x60 xc:'#ff0000' "$work/red.png"

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
title='^Lumivexgif动态图制作工具\(V6\.9\)$'
# A first run writes the settings; the close button's choice is then set as
# the settings menu writes it.
"$BIN/lumivexgif" >"$work/first.log" 2>&1 &
pid=$!
find_window "$title" >/dev/null || fail "no window on the first run"
kill -TERM "$pid"
ends_cleanly "after SIGTERM on the first run" "$work/first.log"
conf="$(grep -rl 'click_close_button_status=' "$XDG_CONFIG_HOME")" || fail "no settings written"
sed -i 's/click_close_button_status=dword:0/click_close_button_status=dword:1/' "$conf"

"$TRAY" >"$work/tray.log" &
tray=$!
for _ in $(seq 1 50); do grep -q '^tray$' "$work/tray.log" && break; sleep 0.1; done
grep -q '^tray$' "$work/tray.log" || fail "the tray did not start"

"$BIN/lumivexgif" "$work/red.png" >"$work/app.log" 2>&1 &
pid=$!
win="$(find_window "$title")" || fail "no main window"
sub="$(work_subfolder)"
[ -d "$sub" ] || fail "no work subfolder"

# The close button hides the window; the icon is in the tray. Until the picture
# is added the program keeps its window, so the close is asked again until
# the window goes.
wait_thumbnails "$win" '#ff0000' || fail "the picture was not added"
act_until_gone "$title" "$TRAY" close "$win" || fail "the window is still shown after closing it to the tray"
kill -0 "$pid" 2>/dev/null || fail "the program ended instead of going to the tray"
for _ in $(seq 1 50); do grep -q '^docked ' "$work/tray.log" && break; sleep 0.1; done
grep -q '^docked ' "$work/tray.log" || fail "no icon came to the tray"
echo "hidden to the tray"

# A left click on the icon brings the window back (clicked again while the
# icon is not yet drawn).
act_until_window "$title" xdotool mousemove 12 12 click 1 >/dev/null ||
  fail "a click on the icon did not bring the window back"
echo "restored by a click on the icon"

# Hidden again; the icon's menu: its last entry "退出" ends the program.
act_until_gone "$title" "$TRAY" close "$win" || fail "the window is shown after closing it again"
menu_shown() {
  import -window root -crop 200x80+0+0 "$work/menu.png" 2>/dev/null || return 1
  # Xvfb's root is black and the tray strip white: the menu is neither.
  [ "$(convert "$work/menu.png" -crop 1x1+60+50 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n1)" != "#000000" ]
}
for _ in $(seq 1 15); do
  xdotool mousemove 12 12 click 3
  for _ in $(seq 1 10); do menu_shown && break; sleep 0.2; done
  menu_shown && break
done
menu_shown || fail "a right click on the icon shows no menu"
xdotool key Up Return
ends_cleanly "after 退出 in the tray menu" "$work/app.log"
[ -e "$sub" ] && fail "work subfolder left behind: $sub"
kill "$tray" 2>/dev/null || true
echo "tray: passed"
INNER
export BIN TRAY work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/inner.sh"
