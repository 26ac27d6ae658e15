# The Debian package.
#   make deb   build/velmora-zarnet-lite_<version>_<arch>.deb (tools/package/make_deb.py)

.PHONY: deb

deb: build
	python3 tools/package/make_deb.py $(BUILD_DIR) $(BUILD_DIR)
