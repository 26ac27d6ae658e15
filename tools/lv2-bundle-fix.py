#!/usr/bin/env python3
"""Corrects the LV2 description that JUCE writes into the bundle after linking.

dsp.ttl, the plugin (its parameters are control ports, which the patched
wrapper describes fully: third_party/juce):
- The plugin's class: a filter, so hosts file it under filters; and it is a
  doap:Project, which its maintainer, release and licence describe.
- The licence and the maker's mail address, which JUCE does not write. An
  address is a mailto: URI; a bare one would resolve against the file itself
  and hosts would show the file's path as the address.

ui.ttl, the editor:
- Extension data and features in their own lists: ui:noUserResize is a
  feature (and the editor can be resized: it keeps its aspect ratio), the
  options interface is extension data. The deprecated ui:resize is not
  declared; hosts hand the resize feature to every UI they embed, and the
  editor uses it when offered.

manifest.ttl:
- No preset for the single program: choosing it sets the program that is
  always current, which does nothing, so it would only clutter a host's
  preset menu.

Every statement the fixes look for must be where JUCE writes it; if one is
missing the script stops with an error, so a changed JUCE cannot slip a
bundle through uncorrected. Running it again on a corrected bundle changes
nothing.

usage: lv2-bundle-fix.py BUNDLE.lv2
"""
import os
import re
import sys

MARK = "# Corrected after JUCE wrote it: see tools/lv2-bundle-fix.py.\n"

# The maker's terms and address for the plugin's description.
LICENSE = "https://brenmoor.com/plugins/zarnet-lite/licence"
MAIL = "mailto:support@brenmoor.com"

def fix_dsp(text):
    text, n = re.subn(r"(\n<[^>\n]+>\n(?:\tui:ui <[^>\n]+> ;\n)?)\ta lv2:Plugin ;",
                      r"\1\ta lv2:Plugin , lv2:FilterPlugin , doap:Project ;", text)
    if n != 1:
        raise SystemExit("cannot find the plugin's class in dsp.ttl")
    text, n = re.subn(r"(\n\tdoap:description \"[^\"\n]*\" ;\n)",
                      r"\1\tdoap:license <" + LICENSE + "> ;\n", text)
    if n != 1:
        raise SystemExit("cannot find the plugin's description in dsp.ttl")
    text, n = re.subn(r"\n\t\tfoaf:mbox <[^>\n]*> ;", "\n\t\tfoaf:mbox <" + MAIL + "> ;", text)
    if n != 1:
        raise SystemExit("cannot find the maintainer's address in dsp.ttl")
    return text


def replace_list(text, predicate, keep):
    """Rewrites the object list of `predicate` in a JUCE-written statement
    block, keeping the objects `keep` accepts (in their order)."""
    pattern = r"(\t" + re.escape(predicate) + r"\n)((?:\t\t[^\n]+ ,\n)*\t\t[^\n]+ ([;.])\n)"
    m = re.search(pattern, text)
    if not m:
        raise SystemExit("cannot find %s in ui.ttl" % predicate)
    items = [line.strip().rstrip(" ,;.") for line in m.group(2).splitlines()]
    kept = [i for i in items if keep(i)]
    if not kept:
        raise SystemExit("%s would be left empty in ui.ttl" % predicate)
    body = " ,\n".join("\t\t" + i for i in kept) + " " + m.group(3) + "\n"
    return text[:m.start()] + m.group(1) + body + text[m.end():]


def fix_ui(text):
    resize = {"ui:resize", "ui:noUserResize", "ui:fixedSize"}
    text = replace_list(text, "lv2:extensionData", lambda i: i not in resize)
    text = replace_list(text, "lv2:optionalFeature", lambda i: i not in resize and i != "opts:interface")
    return text


def fix_manifest(text):
    blocks = text.split("\n\n")
    kept = [b for b in blocks if not ("a pset:Preset" in b and re.search(r"Program> \"\d+\"\^\^xsd:int", b))]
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
    if os.path.exists(os.path.join(bundle, "ui.ttl")):
        rewrite(os.path.join(bundle, "ui.ttl"), fix_ui)
    return 0


if __name__ == "__main__":
    sys.exit(main())
