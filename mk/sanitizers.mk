# The native suites (dsp, shell, battery, editor) under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection, on every make test: built in
# $(FUZZ_BUILD_DIR) beside the fuzz targets, so the framework's clang build
# serves both. The same script's thread and realtime runs: make check-sanitizers.

.PHONY: test-sanitizers

test-sanitizers: deps
	FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) JOBS=$(JOBS) bash tools/check-sanitizers.sh asan
