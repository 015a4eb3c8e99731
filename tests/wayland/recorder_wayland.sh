#!/usr/bin/env bash
# The window program on the headless Wayland desktop (inside rig.sh): the
# recorder shows as its own window, its record button asks the portal, the
# area is drawn over the first picture with the compositor's pointer, and
# the frames brought into the editor are that area of the screen.
# Usage: recorder_wayland.sh BIN_DIR
set -euo pipefail

BIN=$1
WORK=$(mktemp -d)
# swaybg may run as another user: the picture goes where it can read it.
SHARED=$(mktemp -d /tmp/lumivex-bg.XXXXXX)
chmod 0755 "$SHARED"
APP_PID=
cleanup() {
	local rc=$?
	[[ -z $APP_PID ]] || kill "$APP_PID" 2>/dev/null || true
	local pids
	pids=$(jobs -p)
	[[ -z $pids ]] || kill $pids 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$WORK" "$SHARED"
	exit "$rc"
}
trap cleanup EXIT
fail() {
	echo "FAIL: $*" >&2
	[[ -f $WORK/app.log ]] && tail -n 20 "$WORK/app.log" >&2
	exit 1
}
cd "$WORK"
export LUMIVEX_SERVICE_URL=off

# A background whose red follows x and green follows y: any area of it is
# known by its colours.
convert -size 1280x720 xc: -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx 0.25 \
	+channel "$SHARED/bg.png"
chmod 0644 "$SHARED/bg.png"
swaymsg -q output HEADLESS-1 bg "$SHARED/bg.png" stretch
expected() { printf '%02x%02x40' $(($1 * 255 / 1279)) $(($2 * 255 / 719)); }
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | tr 'A-F' 'a-f' | cut -c1-6; }
near() {
	local a=$1 b=$2 i
	for i in 0 2 4; do
		local d=$((16#${a:i:2} - 16#${b:i:2}))
		((d >= -12 && d <= 12)) || return 1
	done
}
for _ in $(seq 50); do
	grim -g "600,300 1x1" seen.png 2>/dev/null && near "$(pixel seen.png 0 0)" "$(expected 600 300)" && break
	sleep 0.2
done

# The rectangle of the window titled $1 ("" while it is not there).
rect_of() {
	swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("name") == sys.argv[1]:
        r = n["rect"]; print(r["x"], r["y"], r["width"], r["height"]); sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))' "$1"
}
wait_for() { # wait_for TITLE [gone]
	local i
	for i in $(seq 100); do
		if [[ -n $(rect_of "$1") ]]; then [[ ${2:-} != gone ]] && return 0
		else [[ ${2:-} == gone ]] && return 0; fi
		sleep 0.1
	done
	fail "window '$1' did not ${2:-show}"
}
# The virtual mouse: one line, then its "ok".
mouse() {
	local before
	before=$(grep -c '^ok' pointer.log || true)
	echo "$*" >&3
	for _ in $(seq 100); do
		(($(grep -c '^ok' pointer.log || true) > before)) && return 0
		sleep 0.02
	done
	fail "the virtual mouse did not take '$*'"
}
click() {
	mouse move "$1" "$2"
	mouse press
	mouse release
}

# A mouse: a headless compositor has no input device.
mkfifo pointer.in
"$BIN/virtual_pointer" 1280 720 <pointer.in >pointer.log 2>&1 &
exec 3>pointer.in
for _ in $(seq 50); do grep -q ready pointer.log && break; sleep 0.1; done
grep -q ready pointer.log || fail "no virtual pointer: $(cat pointer.log)"

touch marker
QT_QPA_PLATFORM=wayland "$BIN/lumivexgif" --recorder >app.log 2>&1 &
APP_PID=$!
wait_for "Lumivex屏幕录制工具"
read -r x y w h < <(rect_of "Lumivex屏幕录制工具")
# A strip that cannot be resized: sway floats it instead of filling the screen.
((w == 446 && h == 66)) || fail "the strip is ${w}x$h"
echo "ok: the recorder's strip shows at $x,$y"

click $((x + 319)) $((y + 14)) # 录制
wait_for "选择录制区域"
# It goes full screen after it shows: the drag waits for that.
for _ in $(seq 50); do
	read -r _ _ sw sh < <(rect_of "选择录制区域")
	((sw == 1280 && sh == 720)) && break
	sleep 0.1
done
sleep 0.5
mouse move 90 90
mouse move 100 100
mouse press
mouse move 200 200
mouse move 339 279
mouse release
sleep 0.3
click 200 200
click 200 200 # a double click inside accepts
wait_for "选择录制区域" gone
echo "ok: the area was drawn over the first picture and accepted"
sleep 2
click $((x + 401)) $((y + 14)) # 停止
wait_for "保存"
read -r dx dy _ < <(rect_of "保存")
click $((dx + 175)) $((dy + 192)) # 导入gif编辑器
wait_for "Lumivex屏幕录制工具" gone

frame=
for _ in $(seq 100); do
	# The work folder: beside the program when it has its own folder.
	frame=$(find "$BIN/temp" "${TMPDIR:-/tmp}" "$HOME" -name '*.jpg' -newer marker 2>/dev/null |
		sort | head -n1)
	[[ -n $frame ]] && break
	sleep 0.1
done
[[ -n $frame ]] || fail "no frames reached the editor"
size=$(identify -format '%wx%h' "$frame")
[[ $size == 240x180 ]] || fail "frame is $size"
for p in "10 10" "230 170" "120 90"; do
	read -r fx fy <<<"$p"
	seen=$(pixel "$frame" "$fx" "$fy")
	near "$seen" "$(expected $((100 + fx)) $((100 + fy)))" ||
		fail "frame pixel $fx,$fy is $seen, the screen's $((100 + fx)),$((100 + fy)) is $(expected $((100 + fx)) $((100 + fy)))"
done
echo "ok: $(find "$(dirname "$frame")" -name '*.jpg' -newer marker | wc -l) frames of 240x180 from 100,100"
swaymsg -t get_tree | grep -q '"name": "Lumivexgif动态图制作工具' || fail "the editor did not come back"
grep -q "^screen_record_wayland_area=sz:100,100,240,180" -r "${XDG_CONFIG_HOME:-$HOME/.config}/lumivexgif" ||
	fail "the area was not remembered"
echo PASSED
