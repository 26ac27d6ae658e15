# Installing what a user gets.
#   make install     the application (with desktop entry and icon), the renderer,
#                    and the LV2 and VST3 plugins; PREFIX=~/.local by default
#   make uninstall   removes exactly the files the install put in place
#
# A per-user install (the default) puts the plugin bundles in ~/.lv2 and
# ~/.vst3, where every host looks; with another PREFIX they go to
# PREFIX/lib/lv2 and PREFIX/lib/vst3. LV2_DIR and VST3_DIR choose other folders.
# The .vstpreset files go below VST3_PRESET_DIR (~/.vst3/presets per user,
# PREFIX/share/vst3/presets otherwise), in Brenmoor/Velmora Zarnet Lite.

PREFIX ?= $(HOME)/.local
override PREFIX := $(abspath $(PREFIX))
ifeq ($(PREFIX),$(abspath $(HOME)/.local))
LV2_DIR ?= $(HOME)/.lv2
VST3_DIR ?= $(HOME)/.vst3
VST3_PRESET_DIR ?= $(HOME)/.vst3/presets
else
LV2_DIR ?= $(PREFIX)/lib/lv2
VST3_DIR ?= $(PREFIX)/lib/vst3
VST3_PRESET_DIR ?= $(PREFIX)/share/vst3/presets
endif

.PHONY: install uninstall

install: build
	BM_LV2_DIR="$(abspath $(LV2_DIR))" BM_VST3_DIR="$(abspath $(VST3_DIR))" \
	BM_VST3_PRESET_DIR="$(abspath $(VST3_PRESET_DIR))" \
	  cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@bash tools/uninstall.sh "$(PREFIX)"
