# Velmora Zarnet Lite — top-level commands.
#   make run    install what is missing, build, start
#   make test   install, build, run every test
#   make bench  benchmarks (mk/bench.mk)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Paths inside the checkout are hashed relative to it, so clones share ccache hits.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all deps configure build run test test-banner test-native soak check-sanitizers clean

all: build

deps:
	@bash tools/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@bash tools/run.sh $(BUILD_DIR)

test-native: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# What the tests run on, first, so a failure report says it.
test-banner: deps
	@bash tools/test-banner.sh

test: test-banner
	$(MAKE) lint test-native test-web fuzz validate test-sanitizers test-arm64
	$(MAKE) test-stress STRESS_REPEAT=1

# An hour of audio with every setting automated at random.
soak: build
	$(BUILD_DIR)/zarnet-soak --seconds 3600

# The native tests under AddressSanitizer + UndefinedBehaviorSanitizer (in
# make test too, mk/sanitizers.mk), ThreadSanitizer and RealtimeSanitizer
# (clang 22).
check-sanitizers: deps
	FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) JOBS=$(JOBS) bash tools/check-sanitizers.sh

clean:
	rm -rf $(BUILD_DIR)

# Product-specific fragments (web page, plugin formats, ...) add their own targets.
-include mk/*.mk
