#!/usr/bin/env python3
"""The wide form's object files, one per instruction-set level, must keep
their code to themselves: nothing in them may be a symbol the linker could
pick for another translation unit (a weak or global function compiled for a
wider level would then run on processors that lack it). Each must use no
register wider than its level, and neither they nor the plain form's objects
may use fused multiply-add (which would change the bits).

Usage: lane_objects_test.py [--arch x86_64|aarch64|other] [--objdump TOOL]
       [--nm TOOL] [--plain OBJECTS] OBJECTS... (a list joined with ';' is split;
       --plain names the engine's own objects, checked for fused multiply-add)."""

import argparse
import re
import subprocess
import sys

# The levels each architecture's build has, and their register widths.
LEVELS = {
    "x86_64": {"Sse2": 128, "Avx2": 256, "Avx512": 512},
    "aarch64": {"Neon": 128, "Portable": 128},
    "other": {"Portable": 128},
}
# Fused multiply-add and its relatives: x86's vfmadd/vfmsub/vfnmadd/vfnmsub
# (and their packed and scalar forms), AArch64's fmla/fmls (vectors) and
# fmadd/fmsub/fnmadd/fnmsub (scalars).
FMA = {
    "x86_64": re.compile(r"\bvf(n)?m(add|sub)"),
    "aarch64": re.compile(r"\bf(n)?m(la|ls|add|sub)\b"),
    "other": None,
}


def split(items):
    out = []
    for arg in items:
        out.extend(a for a in arg.split(";") if a)
    return out


def level_of(path, levels):
    m = re.search(r"ZarnetLanes(" + "|".join(levels) + r")\.cpp\.o$", path)
    return m.group(1) if m else None


def disassembly(objdump, path):
    return subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                          text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", default="x86_64", choices=sorted(LEVELS))
    ap.add_argument("--objdump", default="objdump")
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--plain", action="append", default=[])
    ap.add_argument("objects", nargs="+")
    args = ap.parse_args()
    widths = LEVELS[args.arch]
    fma = FMA[args.arch]
    paths = split(args.objects)
    plain = split(args.plain)
    levels = {level_of(p, widths): p for p in paths}
    failures = []
    if set(levels) != set(widths):
        failures.append(f"expected one object per level {sorted(widths)}, got {paths}")
    for level, path in levels.items():
        if level is None:
            continue
        syms = subprocess.run([args.nm, "-C", "--defined-only", path], check=True, capture_output=True,
                              text=True).stdout
        for line in syms.splitlines():
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            kind, name = parts[1], parts[2]
            # Only the level's table of kernels may be seen from outside.
            if kind in "TWVuiv" or (kind.isupper() and name != f"zarnet::simd::{level[0].lower() + level[1:]}Kernels"):
                failures.append(f"{path}: symbol visible to the linker: {kind} {name}")
        code = disassembly(args.objdump, path)
        if args.arch == "x86_64":
            if widths[level] < 512 and re.search(r"%zmm|%k[1-7]", code):
                failures.append(f"{path}: uses 512-bit registers")
            if widths[level] < 256 and "%ymm" in code:
                failures.append(f"{path}: uses 256-bit registers")
            if widths[level] == 512 and "%zmm" not in code:
                failures.append(f"{path}: never uses 512-bit registers")
        if args.arch == "aarch64" and level == "Neon" and not re.search(r"\bv\d+\.2d\b", code):
            failures.append(f"{path}: never works on two doubles in a vector register")
        if fma and fma.search(code):
            failures.append(f"{path}: uses fused multiply-add: {fma.search(code).group(0)}")
    for path in plain:
        code = disassembly(args.objdump, path)
        if fma and fma.search(code):
            failures.append(f"{path}: uses fused multiply-add: {fma.search(code).group(0)}")
    for f in failures:
        print("FAIL:", f)
    print(f"checked {len(paths)} wide-form and {len(plain)} plain objects ({args.arch}): "
          f"{'ok' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
