#!/usr/bin/env bash
# Runs a command on a session bus of its own (no service activation) where
# fake_portal.py plays the desktop portal in MODE; the methods it was asked
# for are listed in $FAKE_PORTAL_LOG. Usage: with_fake_portal.sh MODE CMD...
set -euo pipefail

HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
MODE=$1
shift
WORK=$(mktemp -d)
pids=()
cleanup() {
	local rc=$?
	((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$WORK"
	exit "$rc"
}
trap cleanup EXIT
cat >"$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile >/dev/null 2>"$WORK/bus.log" &
pids+=($!)
for _ in $(seq 50); do [[ -S $WORK/bus ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus
export FAKE_PORTAL_LOG=$WORK/calls.log
: >"$FAKE_PORTAL_LOG"
/usr/bin/python3 "$HERE/fake_portal.py" "$MODE" "$WORK/ready" "$FAKE_PORTAL_LOG" &
pids+=($!)
for _ in $(seq 100); do [[ -e $WORK/ready ]] && break; sleep 0.1; done
[[ -e $WORK/ready ]] || { echo "the fake portal did not start" >&2; exit 1; }
"$@"
