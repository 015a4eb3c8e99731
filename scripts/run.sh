#!/usr/bin/env bash
# The main job: installs what is missing, builds into build/ and runs the
# program's start-up report.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
build_into "$ROOT/build"
"$ROOT/build/bin/lumivexgif-cli" env
