# Velmora Zarnet Lite — top-level commands.
#   make run    install what is missing, build, start the application
#   make test   install, build, run every test
#   make bench  benchmarks
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench clean

all: build

deps:
	@bash tools/install-deps.sh

# Product-specific fragments (web page, plugin formats, ...) add their own targets.
-include mk/*.mk
