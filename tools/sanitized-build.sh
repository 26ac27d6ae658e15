# Configures and builds a clang 22 sanitizer folder. Sourced by
# tools/check-sanitizers.sh and tools/fuzz.sh, which share build-fuzz: the
# framework is compiled there once with address,undefined,fuzzer-no-link and
# serves both the fuzz targets and the native suites under AddressSanitizer.
#
#   sanitized_build DIR SANITIZERS TARGET...
#
# DIR is configured (RelWithDebInfo, -DBM_SANITIZE=SANITIZERS, no benchmarks)
# when it has no cache yet or holds another set of sanitizers. Configuring and
# building hold a lock inside DIR, so `make -j test` can run the fuzzing and the
# sanitizer suites side by side without two builds writing one folder.
#
#   SAN_CC, SAN_CXX   the compilers (default clang-22, clang++-22)
#   JOBS              parallel compile jobs (default: every core)

sanitized_build() {
  local dir=$1 sanitize=$2
  shift 2
  local cc=${SAN_CC:-clang-22} cxx=${SAN_CXX:-clang++-22} jobs=${JOBS:-$(nproc)}
  mkdir -p "$dir"
  (
    flock 9
    if ! grep -qx "BM_SANITIZE:STRING=$sanitize" "$dir/CMakeCache.txt" 2>/dev/null; then
      echo "== configuring $dir (clang, -fsanitize=$sanitize)"
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
            -DBM_SANITIZE="$sanitize" -DBM_BUILD_BENCH=OFF > "$dir/configure.log" 2>&1 \
        || { cat "$dir/configure.log"; exit 1; }
    fi
    cmake --build "$dir" --target "$@" -j"$jobs"
  ) 9> "$dir/.build.lock"
}

# Options every sanitizer understands that make reports name their source
# lines: llvm's symbolizer where there is one, otherwise binutils' addr2line
# (Debian's clang package brings no symbolizer).
sanitizer_symbolizer_options() {
  local s
  for s in ${ASAN_SYMBOLIZER_PATH:-} llvm-symbolizer-22 llvm-symbolizer addr2line; do
    if command -v "$s" >/dev/null; then
      echo "symbolize=1:allow_addr2line=1:external_symbolizer_path=$(command -v "$s")"
      return
    fi
  done
  echo "symbolize=1"
}
