#!/usr/bin/env bash
# The window with 1900 frames of 400 x 400: how long its user-interface thread
# is busy for each action. The budget is 100 ms an action; adding runs on a
# worker, so for it the figure is the longest stretch the window was kept busy.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BENCH="$ROOT/build/bin/bench_window"
[ -x "$BENCH" ] || cmake --build "$ROOT/build" --target bench_window
QT_QPA_PLATFORM=offscreen "$BENCH" "${1:-1900}"
