# The timing-sensitive tests again, several times over on a machine kept busy
# (tools/test-stress.sh). make test runs a few rounds; more for a hunt:
#   make test-stress STRESS_REPEAT=20
STRESS_REPEAT ?= 2

.PHONY: test-stress

test-stress: build web web-render
	WEB_DIR="$(abspath $(WEB_DIR))" bash tools/test-stress.sh $(BUILD_DIR) $(STRESS_REPEAT)
