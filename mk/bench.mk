# Every benchmark, and what each needs built first. Figures go to the
# terminal; compare ratios measured in one run (the machine may be shared).
#   make bench          all of them, in this order
#   make bench-engine   the engine against the framework's own filter chain, at
#                       every instruction-set level the processor has
#   make bench-lv2      our LV2 plugin beside Debian's LV2 filters, through our
#                       lilv host
#   make bench-web      the preview's worklet processor against the clock, and
#                       how soon the preview sounds after Play (headless Chromium)
#   make bench-editor   what the open editor costs: CPU of the application or
#                       host and of the web view's processes, their memory, and the frames the
#                       page draws, in five situations, beside the same page in
#                       headless Chromium
#   make bench-editor BENCH_EDITOR_ARGS="--targets app --seconds 20"

BENCH_EDITOR_ARGS ?=
BM_APP := $(BUILD_DIR)/ZarnetLite_artefacts/Release/Standalone/Velmora Zarnet Lite
BM_VST3 := $(BUILD_DIR)/ZarnetLite_artefacts/Release/VST3/Velmora Zarnet Lite.vst3

.PHONY: bench bench-engine bench-lv2 bench-web bench-editor

bench: bench-engine bench-lv2 bench-web bench-editor

bench-engine: build
	$(BUILD_DIR)/bench/engine_bench

bench-lv2: build
	$(BUILD_DIR)/bench/lv2_bench

bench-web: web
	node bench/worklet-bench.js
	WEB_DIR="$(abspath $(WEB_DIR))" node bench/preview-start-bench.js

bench-editor: configure web
	cmake --build $(BUILD_DIR) -j$(JOBS) --target ZarnetLite_Standalone zarnet-webview ZarnetLite_VST3 \
		ZarnetLite_VST3_webview zarnet-e2e-settings zarnet-jack-probe zarnet-bench-xwin zarnet-bench-vst3-host
	python3 bench/editor/editor_bench.py --app "$(BM_APP)" \
		--settings-tool $(BUILD_DIR)/tests/zarnet-e2e-settings --jack-probe $(BUILD_DIR)/tests/zarnet-jack-probe \
		--xwin $(BUILD_DIR)/bench/editor/zarnet-bench-xwin \
		--vst3-host $(BUILD_DIR)/bench/editor/zarnet-bench-vst3-host --vst3 "$(BM_VST3)" \
		--web-dir "$(abspath $(WEB_DIR))" $(BENCH_EDITOR_ARGS)
