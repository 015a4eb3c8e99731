#!/usr/bin/env bash
# Checks the headless Wayland rig: sway shows HEADLESS-1 at the chosen size,
# grim sees the chosen background colour, and the ScreenCast portal hands
# out a stream twice, the second time with the first one's restore token.
# Whether the portal returns a restore token, and whether the second backend
# call carries restore_data (read from the rig's bus log), is reported.
# Usage: rig_selftest.sh [DIR]   (DIR: rig state folder, default a temporary one)
# Exit status: 0 passed, 1 failed, 2 missing packages.
set -euo pipefail

HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
PY=/usr/bin/python3

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

inside() {
	local dir=$1 w=${RIG_RESOLUTION%x*} h=${RIG_RESOLUTION#*x}

	local outputs
	outputs=$(swaymsg -t get_outputs) || fail "swaymsg -t get_outputs"
	"$PY" -c '
import json, sys
o = [x for x in json.loads(sys.argv[1]) if x["name"] == "HEADLESS-1"]
m = o[0]["current_mode"] if o else {}
sys.exit(0 if (m.get("width"), m.get("height")) == (int(sys.argv[2]), int(sys.argv[3])) else 1)
' "$outputs" "$w" "$h" || fail "HEADLESS-1 is not ${w}x${h}: $outputs"
	ok "sway output HEADLESS-1 is ${w}x${h}"

	local want=${RIG_BACKGROUND#\#} seen='' i
	want=${want,,}
	for ((i = 0; i < 50; i++)); do
		seen=$(grim -t ppm -g "$((w / 2)),$((h / 2)) 1x1" - 2>/dev/null | tail -c 3 | od -An -tx1 | tr -d ' \n')
		[[ $seen == "$want" ]] && break
		sleep 0.1
	done
	[[ $seen == "$want" ]] || fail "grim sees #$seen at the centre, expected #$want"
	ok "grim sees #$want at the centre"

	local first second token
	first=$("$PY" "$HERE/portal_cast.py" --persist-mode 2) || fail "first portal cast"
	echo "first cast:  $first"
	field() { "$PY" -c 'import json,sys; d=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$@"; }
	[[ $(field "$first" 'd["streams"][0]["size"]') == "[$w, $h]" ]] || fail "stream size is not ${w}x${h}"
	[[ $(field "$first" 'd["streams"][0]["node_id"] > 0 and d["fd_ok"]') == True ]] ||
		fail "no PipeWire node or remote"
	ok "portal stream node $(field "$first" 'd["streams"][0]["node_id"]'), ${w}x${h}"
	token=$(field "$first" 'd.get("restore_token", "")')
	second=$("$PY" "$HERE/portal_cast.py" --persist-mode 2 --restore-token "$token") ||
		fail "second portal cast"
	echo "second cast: $second"
	ok "second portal stream handed out"

	echo "INFO: restore_token returned: ${token:-none}"
	# Each backend SelectSources call with its arguments, as dbus-monitor wrote it.
	sleep 0.5
	local calls
	calls=$(awk '/^(method|signal|error)/ { keep = /interface=org.freedesktop.impl.portal.ScreenCast; member=SelectSources/; n += keep }
		keep { print n ": " $0 }' "$dir/log/bus.log")
	[[ -n $calls ]] || fail "the bus log shows no backend SelectSources call"
	ok "the bus log shows the backend calls"
	if grep -q '^2: .*"restore_data"' <<<"$calls"; then
		echo "INFO: second backend SelectSources carries restore_data:"
		grep '^2: ' <<<"$calls" | cut -d' ' -f2-
	else
		echo "INFO: second backend SelectSources carries no restore_data"
	fi
}

if [[ ${1:-} == --inside ]]; then
	inside "$2"
	exit 0
fi

for tool in grim "$PY" swaymsg; do
	command -v "$tool" >/dev/null || { echo "missing: $tool (packages grim, python3, sway)" >&2; exit 2; }
done
"$PY" -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
	{ echo "missing: python3-gi gir1.2-glib-2.0" >&2; exit 2; }

export RIG_RESOLUTION=${RIG_RESOLUTION:-1024x640} RIG_BACKGROUND=${RIG_BACKGROUND:-#3a7f1c} RIG_MONITOR=1
own=
if [[ -n ${1:-} ]]; then
	dir=$1
else
	dir=$(mktemp -d "${TMPDIR:-/tmp}/rig-selftest.XXXXXX")
	own=$dir
fi
t0=$SECONDS
status=0
"$HERE/rig.sh" run "$dir" -- bash "$HERE/rig_selftest.sh" --inside "$dir" || status=$?

# Nothing the rig launched may outlive it.
left=
token=$(cat "$dir/last-token")
for d in /proc/[0-9]*; do
	grep -qzx "LUMIVEX_RIG_TOKEN=$token" "$d/environ" 2>/dev/null || continue
	st=$(cat "$d/stat" 2>/dev/null) || continue
	[[ ${st##*) } == Z* ]] || left+=" ${d#/proc/}"
done
[[ -z $left ]] || { echo "FAIL: still running after stop:$left" >&2; status=1; }
[[ ! -e $dir/run ]] || { echo "FAIL: $dir/run left behind" >&2; status=1; }
((status != 0)) || echo "PASSED ($((SECONDS - t0)) s, as $(id -un))"
[[ -z $own ]] || rm -rf "$own"
exit "$status"
