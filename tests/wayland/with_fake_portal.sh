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
source "$HERE/private_bus.sh"
start_private_bus "$WORK"
pids+=("$BUS_PID")
export FAKE_PORTAL_LOG=$WORK/calls.log
: >"$FAKE_PORTAL_LOG"
/usr/bin/python3 "$HERE/fake_portal.py" "$MODE" "$WORK/ready" "$FAKE_PORTAL_LOG" &
pids+=($!)
for _ in $(seq 100); do [[ -e $WORK/ready ]] && break; sleep 0.1; done
[[ -e $WORK/ready ]] || { echo "the fake portal did not start" >&2; exit 1; }
"$@"
