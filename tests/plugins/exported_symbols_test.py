#!/usr/bin/env python3
"""What the shipped binaries export to the process that loads them.

A host loads many plugins into one process. A symbol a plugin exports can be
bound by the dynamic linker to another binary's definition of the same name:
two builds of this product, or another product built on the same code or
framework, would then run each other's code. So:

- each plugin binary exports its format's entry points, all of them, and no
  other symbol of its own (`nm -D --defined-only`: every defined global);
- no binary we ship (the two plugins and the application) exports anything of
  our namespaces or of the framework's, not even as a weak (template or
  inline) definition.

usage: exported_symbols_test.py <artefacts folder (…/ZarnetLite_artefacts/Release)>
"""
import glob
import os
import re
import shutil
import subprocess
import sys

PRODUCT = "Velmora Zarnet Lite"

# binary (a pattern relative to the artefacts folder), entry points it must export, and
# whether every other defined global is forbidden (the application, an
# executable, carries the C runtime's few symbols of its own).
BINARIES = [
    ("LV2/%s.lv2/*.so" % PRODUCT, {"lv2_descriptor", "lv2ui_descriptor"}, True),
    ("VST3/%s.vst3/Contents/x86_64-linux/%s.so" % (PRODUCT, PRODUCT),
     {"GetPluginFactory", "ModuleEntry", "ModuleExit"}, True),
    ("Standalone/%s" % PRODUCT, set(), False),
]

# Demangled names that must never leave a binary: ours and the framework's.
PRIVATE = re.compile(r"(^|[^\w:])(bm|zarnet|fxp|BmWeb|juce)::")

# Global symbols a shared object gets from the toolchain rather than from code.
LINKER_MADE = {"_init", "_fini", "__bss_start", "_edata", "_end"}


def exported(path):
    """(kind, mangled, demangled) of every defined dynamic symbol."""
    def listing(extra):
        r = subprocess.run(["nm", "-D", "--defined-only"] + extra + [path],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise SystemExit("FAIL: nm cannot read %s: %s" % (path, r.stderr.strip()))
        rows = []
        for line in r.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3:
                rows.append((parts[1], parts[2]))
        return rows

    raw, demangled = listing([]), listing(["-C"])
    if len(raw) != len(demangled):
        raise SystemExit("FAIL: nm listed %s differently with and without demangling" % path)
    return [(kind, name, plain) for (kind, name), (_, plain) in zip(raw, demangled)]


def check_binary(artefacts, relative, entry_points, only_entry_points):
    found = glob.glob(os.path.join(glob.escape(artefacts), relative))
    if len(found) != 1:
        return ["%d files match %s (build the plugins first)" % (len(found), relative)]
    path = found[0]
    problems = []
    symbols = exported(path)
    names = {name for _, name, _ in symbols}
    for entry in sorted(entry_points - names):
        problems.append("%s does not export its entry point %s" % (relative, entry))
    leaked = sorted({plain for _, _, plain in symbols if PRIVATE.search(plain)})
    if leaked:
        problems.append("%s exports %d symbols of ours or the framework's, e.g.\n    %s"
                        % (relative, len(leaked), "\n    ".join(leaked[:12])))
    if only_entry_points:
        # Upper-case kinds other than weak ones (W, V) are strong globals: code
        # (T), data (D, B, R), absolute (A), indirect functions (i).
        strong = sorted(plain for kind, name, plain in symbols
                        if (kind.isupper() or kind == "i") and kind not in "WV"
                        and name not in entry_points and name not in LINKER_MADE)
        if strong:
            problems.append("%s exports %d symbols besides its entry points, e.g.\n    %s"
                            % (relative, len(strong), "\n    ".join(strong[:12])))
    print("%s: %d defined dynamic symbols, entry points %s" % (relative, len(symbols),
          ", ".join(sorted(entry_points)) or "none needed"))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not shutil.which("nm"):
        print("FAIL: nm is missing (binutils, part of build-essential: make deps installs it)")
        return 1
    artefacts = os.path.abspath(sys.argv[1])
    problems = []
    for relative, entry_points, only_entry_points in BINARIES:
        problems += check_binary(artefacts, relative, entry_points, only_entry_points)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
