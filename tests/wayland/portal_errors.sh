#!/usr/bin/env bash
# record --backend portal when the portal is missing or goes wrong: each case
# ends within 5 s with its own message, and a chooser nobody answers gives way
# to Ctrl+C. A bus of our own without service activation, so nothing real is
# started in the portal's place; fake_portal.py plays the broken portals.
# Usage: portal_errors.sh CLI
set -euo pipefail

CLI=$1
HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
WORK=$(mktemp -d)
BUS_PID=
FAKE_PID=
cleanup() {
	local rc=$?
	[[ -z $FAKE_PID ]] || kill "$FAKE_PID" 2>/dev/null || true
	[[ -z $BUS_PID ]] || kill "$BUS_PID" 2>/dev/null || true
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

source "$HERE/private_bus.sh"
start_private_bus "$WORK"
cd "$WORK"

# expect NAME STATUS TEXT [SIGINT_AFTER]: runs record, checks its exit status,
# that it took under 5 s (after the Ctrl+C, when one is sent) and the message.
expect() {
	local name=$1 want=$2 text=$3 interrupt=${4:-} rc=0 t0 t1
	t0=$(date +%s.%N)
	if [[ -n $interrupt ]]; then
		"$CLI" record --backend portal --seconds 1 -o "$WORK/$name.gif" 2>"$WORK/$name.err" &
		local pid=$!
		sleep "$interrupt"
		kill -INT "$pid"
		t0=$(date +%s.%N)
		wait "$pid" || rc=$?
	else
		timeout 20 "$CLI" record --backend portal --seconds 1 -o "$WORK/$name.gif" \
			2>"$WORK/$name.err" || rc=$?
	fi
	t1=$(date +%s.%N)
	local took
	took=$(echo "$t1 - $t0" | bc)
	[[ $rc == "$want" ]] || fail "$name: exit $rc, expected $want: $(cat "$WORK/$name.err")"
	(($(echo "$took < 5" | bc))) || fail "$name: took $took s"
	grep -qF -- "$text" "$WORK/$name.err" || fail "$name: no '$text' in: $(cat "$WORK/$name.err")"
	[[ ! -e $WORK/$name.gif ]] || fail "$name: wrote a file"
	echo "ok: $name (exit $rc in ${took:0:4} s): $(head -c 200 "$WORK/$name.err" | head -n 1)"
}

with_fake() { # with_fake MODE: the fake portal owns the name
	if [[ -n $FAKE_PID ]]; then
		kill "$FAKE_PID"
		wait "$FAKE_PID" 2>/dev/null || true
	fi
	rm -f "$WORK/ready"
	/usr/bin/python3 "$HERE/fake_portal.py" "$1" "$WORK/ready" &
	FAKE_PID=$!
	for _ in $(seq 100); do [[ -e $WORK/ready ]] && return 0; sleep 0.1; done
	fail "the fake portal ($1) did not start"
}

expect no-portal 1 "没有找到桌面门户（xdg-desktop-portal）"
with_fake bare
expect no-screencast 1 "没有提供屏幕录制（ScreenCast）"
with_fake cancel
expect cancelled 1 "录制已取消"
with_fake refuse
expect refused 1 "桌面门户没有开始录制"
with_fake silent
expect chooser-left-open 3 "录制已取消" 1
kill "$FAKE_PID"
wait "$FAKE_PID" 2>/dev/null || true
FAKE_PID=
DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/none expect no-bus 1 "无法连接桌面的 D-Bus 会话总线"
echo "PASSED"
