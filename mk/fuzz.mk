# Fuzzing with libFuzzer (clang from Debian): the saved-state reader, the
# page's event handler, the resource provider's paths and the web view's
# message framing, each for FUZZ_SECONDS from its seed corpus in
# tests/fuzz/corpus/. Built in $(FUZZ_BUILD_DIR) with AddressSanitizer and
# UndefinedBehaviorSanitizer; part of `make test`.
FUZZ_SECONDS ?= 30
FUZZ_BUILD_DIR ?= build-fuzz

.PHONY: fuzz

fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) JOBS=$(JOBS) bash tools/fuzz.sh
