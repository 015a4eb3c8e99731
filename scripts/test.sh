#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test; then the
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

build_into "$ROOT/build/sanitize" -DLUMIVEX_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
(cd "$ROOT/build/sanitize" && ctest --output-on-failure -j"$JOBS")
