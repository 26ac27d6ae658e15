#!/usr/bin/env bash
# The arm64 LV2 bundle through the LV2 plugin checks (tests/plugins/lv2_test.py)
# with our LV2 host and the renderer built for arm64, both under qemu's
# user-mode emulator; lv2info (the build machine's) reads the bundle.
# Usage: lv2_under_qemu.sh ARM64_BUILD_DIR LV2_BUNDLE
set -euo pipefail
build="$(cd "$1" && pwd)"
bundle="$2"
here="$(cd "$(dirname "$0")" && pwd)"
qemu="$(command -v qemu-aarch64)"
wrappers="$build/qemu"
mkdir -p "$wrappers"
for tool in zarnet-lv2-run zarnet-render; do
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$build/$tool" > "$wrappers/$tool"
  chmod +x "$wrappers/$tool"
done
exec python3 "$here/../plugins/lv2_test.py" "$wrappers/zarnet-lv2-run" "$wrappers/zarnet-render" "$bundle"
