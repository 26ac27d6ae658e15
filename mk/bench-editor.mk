# What the open editor costs (also in make bench): CPU of the application or
# host and of the web view's processes, and the frames the page draws, in four
# situations, beside the same page in headless Chromium.
#   make bench-editor                       everything
#   make bench-editor BENCH_EDITOR_ARGS="--targets app --seconds 20"

BENCH_EDITOR_ARGS ?=
BM_APP := $(BUILD_DIR)/ZarnetLite_artefacts/Release/Standalone/Velmora Zarnet Lite
BM_VST3 := $(BUILD_DIR)/ZarnetLite_artefacts/Release/VST3/Velmora Zarnet Lite.vst3

.PHONY: bench-editor

bench-editor: configure web
	cmake --build $(BUILD_DIR) -j$(JOBS) --target ZarnetLite_Standalone zarnet-webview ZarnetLite_VST3 \
		ZarnetLite_VST3_webview zarnet-e2e-settings zarnet-jack-probe zarnet-bench-xwin zarnet-bench-vst3-host
	python3 bench/editor/editor_bench.py --app "$(BM_APP)" \
		--settings-tool $(BUILD_DIR)/tests/zarnet-e2e-settings --jack-probe $(BUILD_DIR)/tests/zarnet-jack-probe \
		--xwin $(BUILD_DIR)/bench/editor/zarnet-bench-xwin \
		--vst3-host $(BUILD_DIR)/bench/editor/zarnet-bench-vst3-host --vst3 "$(BM_VST3)" \
		--web-dir "$(abspath $(WEB_DIR))" $(BENCH_EDITOR_ARGS)

bench: bench-editor
