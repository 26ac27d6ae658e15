#!/usr/bin/env bash
# What `make run` starts: renders the built-in demo through the filter at
# 120 BPM with the transport playing, and says where the result is.
set -euo pipefail
build="${1:-build}"
out="$build/demo-zarnet-lite.wav"
"$build/zarnet-render" --demo "$out"
