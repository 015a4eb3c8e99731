#!/usr/bin/env bash
# Undo with 1900 frames of 400 x 400 in the window: the time of Ctrl+Z after
# Ctrl+D (budget 200 ms) and the memory of a full history (budget 50 MB).
# No GIF editor on Linux has undo to set beside it: these are figures, not ratios.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BENCH="$ROOT/build/bin/bench_undo"
[ -x "$BENCH" ] || cmake --build "$ROOT/build" --target bench_undo
QT_QPA_PLATFORM=offscreen "$BENCH" "${1:-1900}"
