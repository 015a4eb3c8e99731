#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test; runs each
# libFuzzer target of the parsers for a fixed time (build/fuzz); then the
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

# Every parser of outside bytes under libFuzzer for a fixed time each: seeds
# from fuzz/seeds/<target>/, what the runs find kept in build/fuzz/corpus/.
# A crash, hang or sanitizer report fails the test with the fuzzer's report.
cmake -S "$ROOT/fuzz" -B "$ROOT/build/fuzz" -DCMAKE_CXX_COMPILER=clang++
cmake --build "$ROOT/build/fuzz" -j"$JOBS"
fuzz_run() {
  local target="$1"; shift
  local corpus="$ROOT/build/fuzz/corpus/$target" log="$ROOT/build/fuzz/$target.log"
  mkdir -p "$corpus"
  if ! "$ROOT/build/fuzz/$target" -max_total_time=20 -timeout=5 -print_final_stats=1 \
      -artifact_prefix="$ROOT/build/fuzz/$target-" "$@" "$corpus" "$ROOT/fuzz/seeds/$target" \
      >"$log" 2>&1; then
    grep -a -v -E '^#[0-9]+[[:space:]]' "$log" | tail -n 60
    echo "$target: failed, input and report in build/fuzz/" >&2
    return 1
  fi
  echo "$target: $(grep -a -E '^#[0-9]+.*cov:' "$log" | tail -n 1)"
  grep -a -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed 's/^/    /' || true
}
fuzz_run fuzz_probe -max_len=65536
fuzz_run fuzz_http -max_len=24576
fuzz_run fuzz_update_reply
fuzz_run fuzz_settings
fuzz_run fuzz_json -max_len=16384
fuzz_run fuzz_project -max_len=16384
fuzz_run fuzz_text -max_len=16384
fuzz_run fuzz_video_math -max_len=256

build_into "$ROOT/build/sanitize" -DLUMIVEX_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
(cd "$ROOT/build/sanitize" && ctest --output-on-failure -j"$JOBS")
