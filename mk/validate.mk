# The field's own plugin validators over the built bundles: pluginval (VST3
# and LV2, level 10 with editor tests), Steinberg's VST3 validator, sord_validate
# against the LV2 schemas and lv2lint. They are prebuilt tools kept outside
# the checkout (VALIDATORS_DIR, see the README there); without them the
# target says so in one line and succeeds. Part of `make test`.
#   make validate                          all five verdicts, logs in build/validators
#   make validate STRICTNESS=5 SKIP_GUI=1  quicker
VALIDATORS_DIR ?= $(CURDIR)/../shared/validators

.PHONY: validate

validate: build
	@if [ -x "$(VALIDATORS_DIR)/run" ]; then \
	  LOG_DIR="$(abspath $(BUILD_DIR))/validators" STRICTNESS="$(STRICTNESS)" SKIP_GUI="$(SKIP_GUI)" \
	    "$(VALIDATORS_DIR)/run" "$(abspath $(BUILD_DIR))/ZarnetLite_artefacts/Release"; \
	else \
	  echo "validate: skipped, no plugin validators in $(VALIDATORS_DIR)"; \
	fi
