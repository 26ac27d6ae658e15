# The code's shape, checked in `make test`: ESLint (eslint.config.js, from the
# npm lock file) over the page's scripts, the scripts the web view's helper
# injects, the browser tests and the JavaScript benchmarks.
#   make lint

.PHONY: lint

lint: deps
	npx --no-install eslint web tests/web bench eslint.config.js
	@echo "lint: JavaScript clean"
