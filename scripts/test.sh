#!/usr/bin/env bash
# Installs what is missing; checks the format of the changed C++ files; builds
# into build/ and runs every test; runs each libFuzzer target of the parsers
# for a fixed time (build/fuzz); then the same suite once more built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize), and the
# tests of the code that starts threads under ThreadSanitizer (build/tsan).
# Every build here turns warnings into errors.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# No test talks to the product's service: it is off unless a test points it at
# its own loopback server.
export LUMIVEX_SERVICE_URL=off
export QT_QPA_PLATFORM=offscreen

install_missing

# The C++ files changed since the branch left origin/main (else by the last
# commit), and those not committed yet, are formatted as .clang-format says.
# A clone with one commit and no origin/main checks every file.
changed_cpp_files() {
  local base=""
  if git -C "$ROOT" rev-parse -q --verify origin/main >/dev/null; then
    base="$(git -C "$ROOT" merge-base HEAD origin/main 2>/dev/null || true)"
    if [ "$base" = "$(git -C "$ROOT" rev-parse HEAD)" ]; then base=""; fi
  fi
  if [ -z "$base" ] && git -C "$ROOT" rev-parse -q --verify HEAD~1 >/dev/null; then
    base=HEAD~1
  fi
  {
    if [ -n "$base" ]; then
      git -C "$ROOT" diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp'
    else
      git -C "$ROOT" ls-files -- '*.cpp' '*.hpp'
      git -C "$ROOT" diff --name-only --diff-filter=d HEAD -- '*.cpp' '*.hpp' 2>/dev/null || true
    fi
    git -C "$ROOT" ls-files --others --exclude-standard -- '*.cpp' '*.hpp'
  } | sort -u
}
if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  format_files=()
  while IFS= read -r f; do
    if [ -f "$ROOT/$f" ]; then format_files+=("$ROOT/$f"); fi
  done < <(changed_cpp_files)
  if [ ${#format_files[@]} -gt 0 ]; then
    clang-format --dry-run --Werror "${format_files[@]}"
  fi
  echo "clang-format: ${#format_files[@]} changed files formatted"
else
  echo "clang-format: not a git checkout, nothing to compare with"
fi

build_into "$ROOT/build" -DLUMIVEX_WERROR=ON
(cd "$ROOT/build" && ctest --output-on-failure -j"$JOBS")

# Every parser of outside bytes under libFuzzer for a fixed time each: seeds
# from fuzz/seeds/<target>/, what the runs find kept in build/fuzz/corpus/.
# A crash, hang or sanitizer report fails the test with the fuzzer's report.
cmake -S "$ROOT/fuzz" -B "$ROOT/build/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DLUMIVEX_WERROR=ON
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
fuzz_run fuzz_gif_split -max_len=65536
fuzz_run fuzz_http -max_len=24576
fuzz_run fuzz_update_reply
fuzz_run fuzz_settings
fuzz_run fuzz_json -max_len=16384
fuzz_run fuzz_project -max_len=16384
fuzz_run fuzz_text -max_len=16384
fuzz_run fuzz_video_math -max_len=256

build_into "$ROOT/build/sanitize" -DLUMIVEX_SANITIZE=ON -DLUMIVEX_WERROR=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
(cd "$ROOT/build/sanitize" && ctest --output-on-failure -j"$JOBS")

# The tests of the code that starts threads under ThreadSanitizer: the GIF
# build with its stops and failures and the ordered runner under it, the MP4
# encoder, both imports, the HTTP client's connection pool. ImageMagick's
# OpenMP team is not instrumented, and what it synchronises TSan cannot see:
# it runs on one thread here; our own threads stay as many as usual. The
# suppressions name third-party libraries only (tests/tsan.supp says why).
cmake -S "$ROOT" -B "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_TSAN=ON \
  -DLUMIVEX_WERROR=ON
tsan_tests=(test_output test_import test_net)
cmake --build "$ROOT/build/tsan" -j"$JOBS" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  (cd "$ROOT/build/tsan" && OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp" \
    "$ROOT/tests/hermetic.sh" "bin/$t" --gtest_brief=1)
done
