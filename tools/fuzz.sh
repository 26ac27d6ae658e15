#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each for a bounded time from its committed seed corpus:
#
#   tools/fuzz.sh [target ...]     default: every target
#
#   FUZZ_SECONDS     time per target (default 30)
#   FUZZ_BUILD_DIR   build folder (default build-fuzz; the native suites under
#                    AddressSanitizer are built there too, tools/check-sanitizers.sh)
#   JOBS             parallel compile jobs
#   SAN_CC/SAN_CXX   the compilers (default clang-22, clang++-22)
#
# The targets work on a temporary copy of the corpus, so a run never changes
# the checkout. Any crash, leak, sanitizer report, timeout or failed check
# fails the run; the input that caused it is kept in
# $FUZZ_BUILD_DIR/fuzz-artifacts/<target>/ (add it to tests/fuzz/corpus/<target>/
# once the fault is fixed, so it stays a regression case).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/sanitized-build.sh

dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
all=(state page_event resource wire)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

sanitized_build "$dir" address,undefined,fuzzer-no-link "${targets[@]/#/fuzz_}"
symbolize=$(sanitizer_symbolizer_options)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

summary=()
failed=0
for t in "${targets[@]}"; do
  exe="$dir/tests/fuzz/fuzz_$t"
  corpus="$work/$t"
  artifacts="$dir/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*  # what an earlier run left
  cp tests/fuzz/corpus/"$t"/* "$corpus"/
  seeds=$(find "$corpus" -type f | wc -l)
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")

  echo "== fuzz_$t: ${seconds}s from $seeds seeds"
  log="$work/$t.log"
  set +e
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:$symbolize" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$symbolize" \
    "$exe" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" > "$log" 2>&1
  rc=$?
  set -e

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  if [ $rc -ne 0 ]; then
    failed=1
    tail -60 "$log"
    echo "fuzz_$t FAILED (exit $rc); the input is in $artifacts/"
    summary+=("fuzz_$t: FAILED after ${runs:-?} executions")
  else
    summary+=("fuzz_$t: ${runs:-?} executions in ${seconds}s, corpus $seeds -> $size inputs")
  fi
done

echo
echo "== fuzzing"
printf '  %s\n' "${summary[@]}"
exit $failed
