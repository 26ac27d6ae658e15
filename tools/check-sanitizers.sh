#!/usr/bin/env bash
# The native test suites (dsp, shell, battery, editor) built with clang 22's
# sanitizers and run:
#
#   tools/check-sanitizers.sh [asan|tsan|rtsan|all]     default: all
#
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer, leaks detected at exit.
#          Built in the fuzzing folder ($FUZZ_BUILD_DIR, default build-fuzz),
#          whose framework is compiled with address,undefined,fuzzer-no-link:
#          the fuzzer's coverage hooks only count edges and stay idle without
#          libFuzzer's main, so the suites built there are plain ASan+UBSan
#          suites and the framework is compiled once for both. Part of make test.
#   tsan   ThreadSanitizer: data races between the audio and message threads
#          (build-tsan).
#   rtsan  RealtimeSanitizer: allocations, locks and blocking calls inside the
#          functions marked nonblocking (build-rtsan).
#
# Nothing is suppressed. Every suite of a run is run even when one fails; the
# run ends with each suite's results (tests passed, blocks for the battery) and
# fails if any suite did. JOBS, SAN_CC and SAN_CXX as in tools/sanitized-build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/sanitized-build.sh

suites=(dsp_tests shell_tests battery_tests editor_tests)
symbolize=$(sanitizer_symbolizer_options)
summary=()
failed=0

# "58 passed", "8 passed, 88460 blocks", "FAILED (exit 1), 2 failed" from a
# suite's log and exit code.
suite_result() {
  local log=$1 rc=$2 passed skipped failed_count blocks text
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$log" | tail -1)
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?[.,].*/\1/p' "$log" | tail -1)
  failed_count=$(sed -n 's/^ *\([0-9]*\) FAILED TESTS\?$/\1/p' "$log" | tail -1)
  blocks=$(sed -n 's/^blocks processed: \([0-9]*\)$/\1/p' "$log" | awk '{ n += $1 } END { if (NR) print n }')
  if [ "$rc" -ne 0 ]; then
    text="FAILED (exit $rc)"
    [ -n "$failed_count" ] && text+=", $failed_count failed"
  else
    text="${passed:-0} passed"
  fi
  [ -n "$skipped" ] && text+=", $skipped skipped"
  [ -n "$blocks" ] && text+=", $blocks blocks"
  echo "$text"
}

run_suites() {
  local name=$1 dir=$2 t log rc
  mkdir -p "$dir/sanitizer-logs"
  for t in "${suites[@]}"; do
    echo "== $name: $t"
    log="$dir/sanitizer-logs/$t.log"
    set +e
    "$dir/tests/$t" --gtest_brief=1 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    [ "$rc" -eq 0 ] || failed=1
    summary+=("$(printf '%-10s %-14s %s' "$name" "$t" "$(suite_result "$log" "$rc")")")
  done
}

which=${1:-all}
case $which in all|asan|tsan|rtsan) ;; *) echo "usage: $0 [asan|tsan|rtsan|all]" >&2; exit 2 ;; esac

if [ "$which" = all ] || [ "$which" = asan ]; then
  dir=${FUZZ_BUILD_DIR:-build-fuzz}
  sanitized_build "$dir" address,undefined,fuzzer-no-link "${suites[@]}"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:$symbolize" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$symbolize" \
    run_suites asan+ubsan "$dir"
fi
if [ "$which" = all ] || [ "$which" = tsan ]; then
  sanitized_build build-tsan thread "${suites[@]}"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:$symbolize" run_suites tsan build-tsan
fi
if [ "$which" = all ] || [ "$which" = rtsan ]; then
  sanitized_build build-rtsan realtime "${suites[@]}"
  RTSAN_OPTIONS="halt_on_error=1:$symbolize" run_suites rtsan build-rtsan
fi

echo
echo "== sanitizer suites"
printf '  %s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
  echo "sanitizer runs FAILED (logs in each build folder's sanitizer-logs/)"
  exit 1
fi
echo "sanitizer runs clean"
