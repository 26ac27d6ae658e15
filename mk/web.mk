# The editor's web page: gather it into one flat folder and test it in a browser.
#   make web        gather the page and its fonts into $(BUILD_DIR)/web, with the
#                   parameter list the build writes from the C++ tables
#   make test-web   browser tests (headless Chromium from /usr/bin/chromium) and
#                   the preview's tests in Node, with its parity against the
#                   plugin's renderer (built first)

WEB_DIR ?= $(BUILD_DIR)/web
# npm writes this file on every install, so it dates node_modules.
WEB_NODE_STAMP := node_modules/.package-lock.json

.PHONY: web test-web web-render

$(WEB_NODE_STAMP): package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

# The page's parameter list comes from the plugin's C++ tables (zarnet-params,
# plain C++ that builds in a moment), as in the embedded page.
web: $(WEB_NODE_STAMP) configure
	cmake --build $(BUILD_DIR) --target zarnet-params -j$(JOBS)
	bash tools/gather-web.sh $(WEB_DIR)
	$(BUILD_DIR)/zarnet-params --js $(WEB_DIR)/zarnet-params.js

# Each test file starts its own Chromium: run the files one at a time (an
# older Node without the option runs them at its own default).
WEB_TEST_SERIAL := $(shell node --test-concurrency=1 -e 0 >/dev/null 2>&1 && echo --test-concurrency=1)

# The preview must sound like the plugin: its parity tests render the same
# signals through the plugin's engine with zarnet-render.
web-render: configure
	cmake --build $(BUILD_DIR) --target zarnet-render -j$(JOBS)

test-web: web web-render
	WEB_DIR="$(abspath $(WEB_DIR))" ARTIFACTS_DIR="$(abspath $(BUILD_DIR))/artifacts" \
		ZARNET_RENDER="$(abspath $(BUILD_DIR))/zarnet-render" \
		node --test $(WEB_TEST_SERIAL) tests/web/*.test.js
