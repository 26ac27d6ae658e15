# The product for 64-bit ARM Linux (AArch64), cross-built on this amd64
# machine with Debian's cross compiler and arm64 libraries (multiarch), and
# tested under qemu's user-mode emulator.
#   make cross-arm64   install what is missing (tools/install-deps-arm64.sh),
#                      configure build-arm64 with cmake/toolchains/aarch64-linux-gnu.cmake
#                      and build the application, the plugins, the renderer,
#                      the LV2 host and dsp_tests
#   make test-arm64    the engine's tests under qemu (every level against the
#                      plain form), the arm64 renders against the x86 build's,
#                      the LV2 bundle in our LV2 host under qemu, and the
#                      package through lintian (part of make test)
#   make deb-arm64     build-arm64/velmora-zarnet-lite_<version>_arm64.deb, checked with lintian
ARM64_BUILD_DIR ?= build-arm64
ARM64_EXTRA ?= build-arm64-extra
ARM64_JOBS ?= $(JOBS)
ARM64_TARGETS = ZarnetLite_Standalone ZarnetLite_LV2 ZarnetLite_VST3 ZarnetLite_presets \
	ZarnetLite_LV2_webview ZarnetLite_VST3_webview zarnet-webview zarnet-render zarnet-lv2-run dsp_tests \
	zarnet-lane-count
ARM64_LV2 = $(ARM64_BUILD_DIR)/ZarnetLite_artefacts/Release/LV2/Velmora Zarnet Lite.lv2

.PHONY: deps-arm64 cross-arm64 test-arm64 deb-arm64

deps-arm64:
	@bash tools/install-deps-arm64.sh $(ARM64_EXTRA)

$(ARM64_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(ARM64_BUILD_DIR) --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DBM_BUILD_BENCH=OFF -DBM_ARM64_EXTRA=$(abspath $(ARM64_EXTRA))

cross-arm64: deps deps-arm64 $(ARM64_BUILD_DIR)/CMakeCache.txt
	cmake --build $(ARM64_BUILD_DIR) -j$(ARM64_JOBS) --target $(ARM64_TARGETS)

test-arm64: cross-arm64 configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target zarnet-render
	cd $(ARM64_BUILD_DIR) && ctest --output-on-failure -j$(ARM64_JOBS) -L '^dsp$$'
	python3 tests/cross/render_match_test.py $(BUILD_DIR)/zarnet-render $(ARM64_BUILD_DIR)/zarnet-render
	bash tests/cross/lv2_under_qemu.sh $(ARM64_BUILD_DIR) "$(ARM64_LV2)"
	$(ARM64_DEB)

# No lintian error or warning, as for the amd64 package (its notes are the
# hardening flags Debian's own package builds add).
define ARM64_DEB
python3 tools/package/make_deb.py $(ARM64_BUILD_DIR) $(ARM64_BUILD_DIR)
lintian --fail-on error,warning $(ARM64_BUILD_DIR)/velmora-zarnet-lite_*_arm64.deb
endef

deb-arm64: cross-arm64
	$(ARM64_DEB)
