#!/usr/bin/env bash
# Builds the native test suites with clang's sanitizers and runs them:
#   address+undefined  memory errors and undefined behaviour
#   thread             data races between the audio and message threads
#   realtime           allocation, locks and blocking calls inside processBlock
# Each build lives in its own folder (build-asan, build-tsan, build-rtsan).
set -euo pipefail
cd "$(dirname "$0")/.."

cc=${SAN_CC:-clang-22}
cxx=${SAN_CXX:-clang++-22}
jobs=${JOBS:-$(nproc)}
suites=(dsp_tests shell_tests battery_tests)
[ -f tests/editor/EditorTest.cpp ] && suites+=(editor_tests)

run_suite() {
  local dir=$1; shift
  for t in "${suites[@]}"; do
    echo "== $dir: $t"
    "$dir/tests/$t" --gtest_brief=1 "$@"
  done
}

build() {
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DBM_SANITIZE="$sanitize" -DBM_BUILD_BENCH=OFF > "$dir.configure.log"
  cmake --build "$dir" --target "${suites[@]}" -j"$jobs"
}

which=${1:-all}
if [ "$which" = all ] || [ "$which" = asan ]; then
  build build-asan address,undefined
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite build-asan
fi
if [ "$which" = all ] || [ "$which" = tsan ]; then
  build build-tsan thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp" run_suite build-tsan
fi
if [ "$which" = all ] || [ "$which" = rtsan ]; then
  build build-rtsan realtime
  RTSAN_OPTIONS=halt_on_error=1 run_suite build-rtsan
fi
echo "sanitizer runs clean"
