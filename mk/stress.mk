# The timing-sensitive tests again, several times over on a machine kept busy
# (tools/test-stress.sh). make test runs one loaded round after the quiet
# one, which keeps a cold make test within its time; more rounds for a hunt:
#   make test-stress STRESS_REPEAT=20
STRESS_REPEAT ?= 3

.PHONY: test-stress

test-stress: build web web-render
	WEB_DIR="$(abspath $(WEB_DIR))" bash tools/test-stress.sh $(BUILD_DIR) $(STRESS_REPEAT)
