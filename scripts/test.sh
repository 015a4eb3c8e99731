#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test; runs the
# libFuzzer target of the header probes for a fixed time (build/fuzz); then the
# same suite once more built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/sanitize).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# No test talks to the product's service: it is off unless a test points it at
# its own loopback server.
export LUMIVEX_SERVICE_URL=off
export QT_QPA_PLATFORM=offscreen

install_missing

build_into "$ROOT/build"
(cd "$ROOT/build" && ctest --output-on-failure -j"$JOBS")

# The header probes under libFuzzer for a fixed time.
cmake -S "$ROOT/fuzz" -B "$ROOT/build/fuzz" -DCMAKE_CXX_COMPILER=clang++
cmake --build "$ROOT/build/fuzz" -j"$JOBS"
mkdir -p "$ROOT/build/fuzz/corpus"
"$ROOT/build/fuzz/fuzz_probe" -max_total_time=30 -timeout=5 -print_final_stats=1 \
  "$ROOT/build/fuzz/corpus" "$ROOT/fuzz/seeds" 2>&1 | tail -n 12

build_into "$ROOT/build/sanitize" -DLUMIVEX_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
(cd "$ROOT/build/sanitize" && ctest --output-on-failure -j"$JOBS")
