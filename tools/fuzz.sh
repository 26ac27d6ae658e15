#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each for a bounded time from its committed seed corpus:
#
#   tools/fuzz.sh [target ...]     default: every target
#
#   FUZZ_SECONDS     time per target (default 30)
#   FUZZ_BUILD_DIR   build folder (default build-fuzz)
#   JOBS             parallel compile jobs
#
# The targets work on a temporary copy of the corpus, so a run never changes
# the checkout. Any crash, leak, sanitizer report, timeout or failed check
# fails the run; the input that caused it is kept in
# $FUZZ_BUILD_DIR/fuzz-artifacts/<target>/ (add it to tests/fuzz/corpus/<target>/
# once the fault is fixed, so it stays a regression case).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}
cc=${FUZZ_CC:-clang-22}
cxx=${FUZZ_CXX:-clang++-22}
all=(state page_event resource wire)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

if [ ! -f "$dir/CMakeCache.txt" ]; then
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DBM_SANITIZE=address,undefined,fuzzer-no-link -DBM_BUILD_BENCH=OFF > "$dir/configure.log" \
    || { cat "$dir/configure.log"; exit 1; }
fi
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" -j"$jobs"

# Reports name their source lines (Debian's default symbolizer is not on every PATH).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-22 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
  done
fi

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
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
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
