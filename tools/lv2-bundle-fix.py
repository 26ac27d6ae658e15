#!/usr/bin/env python3
"""Corrects the LV2 description that JUCE writes into the bundle after linking.

- Scale points of a parameter in the parameter's own units. JUCE writes an
  lv2:Parameter's lv2:minimum/lv2:maximum in its units (the Note runs 0..7)
  but the scale points as 0..1 positions, so a host that offers them as a menu
  would send 0.714 for "1/8", which the plugin reads as the first note.
- The plugin's class: a filter, so hosts file it under filters.
- No empty maintainer mail address: an empty <> would resolve to the file
  itself and hosts would show the file's path as the address.
- No preset without a name: the single program has no name and would show as
  an empty entry in a host's preset menu; choosing it does nothing.

Running it again on a corrected bundle changes nothing.

usage: lv2-bundle-fix.py BUNDLE.lv2
"""
import os
import re
import sys

MARK = "# Corrected after JUCE wrote it: see tools/lv2-bundle-fix.py.\n"


def number(value):
    return "%d" % round(value) if abs(value - round(value)) < 1e-4 else "%.9g" % value


def fix_scale_points(block):
    if "a lv2:Parameter" not in block or "lv2:scalePoint" not in block:
        return block
    lo = re.search(r"lv2:minimum\s+(\S+?)\s*[;.]", block)
    hi = re.search(r"lv2:maximum\s+(\S+?)\s*[;.]", block)
    if not lo or not hi:
        raise SystemExit("a parameter with scale points has no range:\n" + block)
    lo, hi = float(lo.group(1)), float(hi.group(1))

    def scale(m):
        position = float(m.group(2))
        if not 0.0 <= position <= 1.0:
            raise SystemExit("a scale point is not a 0..1 position: " + m.group(0))
        return m.group(1) + number(lo + position * (hi - lo))

    return re.sub(r"(rdf:value\s+)([-+0-9.eE]+)", scale, block)


def fix_dsp(text):
    blocks = [fix_scale_points(b) for b in text.split("\n\n")]
    text = "\n\n".join(blocks)
    text, n = re.subn(r"(\n<[^>\n]+>\n(?:\tui:ui <[^>\n]+> ;\n)?)\ta lv2:Plugin ;", r"\1\ta lv2:Plugin , lv2:FilterPlugin ;", text)
    if n != 1:
        raise SystemExit("cannot find the plugin's class in dsp.ttl")
    text = re.sub(r"\n\t\tfoaf:mbox <> ;", "", text)
    return text


def fix_manifest(text):
    blocks = text.split("\n\n")
    kept = [b for b in blocks if not ("a pset:Preset" in b and re.search(r'rdfs:label ""', b))]
    return "\n\n".join(kept)


def rewrite(path, fix):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if MARK in text:
        return
    fixed = fix(text)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(MARK + fixed)
    os.replace(path + ".new", path)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    bundle = sys.argv[1]
    rewrite(os.path.join(bundle, "dsp.ttl"), fix_dsp)
    rewrite(os.path.join(bundle, "manifest.ttl"), fix_manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
