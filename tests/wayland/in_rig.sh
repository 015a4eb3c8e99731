#!/usr/bin/env bash
# Runs a command on a headless Wayland desktop of its own, kept in this
# test's temporary folder; the command finds the rig's folder in $RIG_DIR.
set -euo pipefail
export RIG_DIR="${TMPDIR:-/tmp}/rig"
exec "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/rig.sh" run "$RIG_DIR" -- "$@"
