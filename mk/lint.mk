# The code's shape, checked in `make test`: clang-format (.clang-format) over
# the C++ of src/, tools/, tests/ and bench/, without changing a file, and
# ESLint (eslint.config.js, from the npm lock file) over the page's scripts,
# the scripts the web view's helper injects, the browser tests and the
# JavaScript benchmarks. The C++ files are the ones git tracks (outside a git
# checkout the list is empty, and clang-format given no file would read its
# standard input instead).
#   make lint     both checks
#   make format   rewrites the C++ files as clang-format lays them out
LINT_CXX = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'src/*.inc' 'tools/*.cpp' 'tools/*.h' \
	'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null)

.PHONY: lint format

lint: deps
	$(if $(LINT_CXX),clang-format --dry-run -Werror $(LINT_CXX),@echo "lint: not a git checkout, the C++ layout is not checked")
	npx --no-install eslint web tests/web bench eslint.config.js
	@echo "lint: C++ laid out as .clang-format says, JavaScript clean"

format:
	$(if $(LINT_CXX),clang-format -i $(LINT_CXX),@echo "format: not a git checkout, nothing to lay out")
