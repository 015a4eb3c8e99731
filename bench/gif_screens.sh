#!/usr/bin/env bash
# (b) 300 screen-like frames of 400 x 400 with small changes between frames,
# the same comparison as gif_photos.sh.
BENCH_SOURCED=1 source "$(dirname "${BASH_SOURCE[0]}")/gif_photos.sh"
frames="$WORK/screens400"
make_screens "$frames" 300
run_case "(b) 300 screen-like frames, 400x400" "$frames" 400x400
