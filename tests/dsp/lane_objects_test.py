#!/usr/bin/env python3
"""The wide form's object files, one per instruction-set level, must keep
their code to themselves: nothing in them may be a symbol the linker could
pick for another translation unit (a weak or global function compiled for a
wider level would then run on processors that lack it). Each must use no
register wider than its level, and none may use fused multiply-add (which
would change the bits). Usage: lane_objects_test.py OBJECT... (a list joined
with ';' is split)."""

import re
import subprocess
import sys

WIDTH_OF = {"Sse2": 128, "Avx2": 256, "Avx512": 512}


def objects():
    out = []
    for arg in sys.argv[1:]:
        out.extend(a for a in arg.split(";") if a)
    return out


def level_of(path):
    m = re.search(r"ZarnetLanes(Sse2|Avx2|Avx512)\.cpp\.o$", path)
    return m.group(1) if m else None


def main():
    paths = objects()
    levels = {level_of(p): p for p in paths}
    failures = []
    if set(levels) != set(WIDTH_OF):
        failures.append(f"expected one object per level {sorted(WIDTH_OF)}, got {paths}")
    for level, path in levels.items():
        if level is None:
            continue
        syms = subprocess.run(["nm", "-C", "--defined-only", path], check=True, capture_output=True, text=True).stdout
        for line in syms.splitlines():
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            kind, name = parts[1], parts[2]
            # Only the level's table of kernels may be seen from outside.
            if kind in "TWVuiv" or (kind.isupper() and name != f"zarnet::simd::{level[0].lower() + level[1:]}Kernels"):
                failures.append(f"{path}: symbol visible to the linker: {kind} {name}")
        code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                              text=True).stdout
        if WIDTH_OF[level] < 512 and re.search(r"%zmm|%k[1-7]", code):
            failures.append(f"{path}: uses 512-bit registers")
        if WIDTH_OF[level] < 256 and "%ymm" in code:
            failures.append(f"{path}: uses 256-bit registers")
        if re.search(r"\bvf(n)?m(add|sub)", code):
            failures.append(f"{path}: uses fused multiply-add")
        if WIDTH_OF[level] == 512 and "%zmm" not in code:
            failures.append(f"{path}: never uses 512-bit registers")
    for f in failures:
        print("FAIL:", f)
    print(f"checked {len(paths)} objects: {'ok' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
