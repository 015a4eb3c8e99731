#!/usr/bin/env bash
# record through the ScreenCast portal on the headless Wayland desktop (run
# inside rig.sh with RIG_MONITOR=1): a region gives its size, length and the
# desktop's colour; a window sway placed shows where sway says; a second
# recording reuses the permission; a stream the desktop ends keeps what was
# recorded. Usage: record_portal.sh CLI SOLID_WINDOW (the rig's folder in $RIG_DIR)
set -euo pipefail

CLI=$1 SOLID=$2 RIG=$RIG_DIR
WORK=$(mktemp -d)
WINDOW_PID=
cleanup() {
	local rc=$?
	[[ -z $WINDOW_PID ]] || kill "$WINDOW_PID" 2>/dev/null || true
	local pids
	pids=$(jobs -p)
	[[ -z $pids ]] || kill $pids 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$WORK"
	exit "$rc"
}
trap cleanup EXIT
fail() {
	echo "FAIL: $*" >&2
	exit 1
}
cd "$WORK"
export LUMIVEX_SERVICE_URL=off

# The colour at X,Y of an image as rrggbb.
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | tr 'A-F' 'a-f' | cut -c1-6; }
# Whether two rrggbb colours are within 12 in each channel (JPEG and H.264).
near() {
	local a=$1 b=$2 i
	for i in 0 2 4; do
		local d=$((16#${a:i:2} - 16#${b:i:2}))
		((d >= -12 && d <= 12)) || return 1
	done
}
selects() { grep -c "member=SelectSources" "$RIG/log/bus.log" || true; }

# A region as an MP4: its size, 4 s within 0.1 s, the background's colour.
"$CLI" record --backend portal --region 100,100,320,240 --fps 30 --seconds 4 -o w.mp4 \
	2>first.err || fail "record: $(cat first.err)"
size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 w.mp4)
[[ $size == 320,240 ]] || fail "size $size"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 w.mp4)
(($(echo "$duration >= 3.9 && $duration <= 4.1" | bc))) || fail "duration $duration"
ffmpeg -v error -i w.mp4 -vf "select=eq(n\,60)" -frames:v 1 -y middle.png
near "$(pixel middle.png 160 120)" 204060 || fail "colour $(pixel middle.png 160 120)"
echo "ok: 320x240 MP4 of $duration s in the background's colour"
token=$(grep -h "^screen_record_portal_restore_token=" -r "${XDG_CONFIG_HOME:-$HOME/.config}/lumivexgif" | cut -d= -f2-)
[[ -n $token ]] || fail "no permission kept"

# A window where sway puts it, seen there in a full-screen recording.
QT_QPA_PLATFORM=wayland "$SOLID" lumivex-probe "#e01010" 200 120 &
WINDOW_PID=$!
for _ in $(seq 100); do
	swaymsg -t get_tree | grep -q '"name": "lumivex-probe"' && break
	sleep 0.1
done
swaymsg -q '[title="lumivex-probe"] move position 400 300'
sleep 0.5
read -r x y < <(swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("name") == "lumivex-probe":
        print(n["rect"]["x"], n["rect"]["y"]); sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))')
[[ $x == 400 && $y == 300 ]] || fail "sway put the window at $x,$y"
before=$(selects)
"$CLI" record --backend portal --fps 5 --seconds 1 --format png -o frames >list.txt 2>second.err ||
	fail "record: $(cat second.err)"
frame=$(head -n1 list.txt | cut -f1)
near "$(pixel "$frame" 500 360)" e01010 || fail "window's middle is $(pixel "$frame" 500 360)"
near "$(pixel "$frame" 395 360)" 204060 || fail "left of the window is $(pixel "$frame" 395 360)"
near "$(pixel "$frame" 500 295)" 204060 || fail "above the window is $(pixel "$frame" 500 295)"
echo "ok: the window at $x,$y is there in the frames"

# The second recording asked with the kept permission: the portal handed the
# backend what it stored with it, instead of a new choice.
sleep 0.5
last_select=$(awk '/member=SelectSources/ && /interface=org.freedesktop.impl.portal.ScreenCast/ {n = NR} END {print n}' "$RIG/log/bus.log")
[[ -n $last_select ]] || fail "no SelectSources reached the backend"
sed -n "$last_select,$((last_select + 30))p" "$RIG/log/bus.log" | grep -q restore_data ||
	fail "the second recording's request carried no permission"
(($(selects) > before)) || fail "no second request seen"
echo "ok: the second recording reused the permission"

# A permission the portal no longer knows (an unknown one, a damaged one):
# it asks again (no stored choice reaches the backend), and what it gives now
# takes the old one's place.
conf=$(grep -l "^screen_record_portal_restore_token=" -r "${XDG_CONFIG_HOME:-$HOME/.config}/lumivexgif")
for stale in 0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d not-a-token; do
	sed -i "s/^screen_record_portal_restore_token=.*/screen_record_portal_restore_token=sz:$stale/" "$conf"
	"$CLI" record --backend portal --fps 5 --seconds 1 -o third.gif 2>third.err ||
		fail "record with the stale permission $stale: $(cat third.err)"
	sleep 0.5
	last_select=$(awk '/member=SelectSources/ && /interface=org.freedesktop.impl.portal.ScreenCast/ {n = NR} END {print n}' "$RIG/log/bus.log")
	! sed -n "$last_select,$((last_select + 30))p" "$RIG/log/bus.log" | grep -q restore_data ||
		fail "the stale permission $stale reached the backend"
	token=$(grep -h "^screen_record_portal_restore_token=" "$conf" | cut -d= -f2-)
	[[ -n $token && $token != "sz:$stale" ]] || fail "the stale permission stayed: $token"
done
echo "ok: stale permissions were replaced"

# The desktop ends the stream (its portal backend goes) after about 2 s: the
# recording stops within 5 s, says why and keeps what it had.
xdpw=$(awk '$1 == "xdg-desktop-portal-wlr" {print $2}' "$RIG/pids" | tail -n1)
[[ -n $xdpw ]] || fail "no portal backend pid"
"$CLI" record --backend portal --fps 10 --seconds 30 -o ended.gif 2>ended.err &
rec=$!
sleep 2.5
kill "$xdpw"
t0=$(date +%s.%N)
rc=0
wait "$rec" || rc=$?
took=$(echo "$(date +%s.%N) - $t0" | bc)
[[ $rc == 0 ]] || fail "exit $rc: $(cat ended.err)"
(($(echo "$took < 5" | bc))) || fail "took $took s after the stream ended"
grep -q "录制的画面已结束" ended.err || fail "no message: $(cat ended.err)"
frames=$(identify ended.gif | wc -l)
((frames >= 10 && frames < 300)) || fail "$frames frames kept"
echo "ok: the ended stream kept $frames frames (done $took s after)"
echo PASSED
