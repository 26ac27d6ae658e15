#!/usr/bin/env python3
"""The LV2 bundle's Turtle: valid against the LV2 schemas, and still saying
what hosts rely on.

- The files JUCE writes, regenerated from the bundle's binary with JUCE's own
  helper and corrected by tools/lv2-bundle-fix.py, equal the bundle's plugin
  and editor descriptions byte for byte, and every statement of the corrected
  manifest is in the bundle's (the factory presets are added to it later);
  correcting them again changes nothing. The uncorrected files fail the
  schemas (so the check below has something to catch).
- sord_validate, with every schema of Debian's lv2-dev, finds no error and no
  warning in the bundle's Turtle files.
- Read as RDF (sordi): each of the six parameters is a control input port
  named by its id, with its label and its default, minimum and maximum as
  decimals with the plugin's values, and the unit hosts show (Frequency
  logarithmic in Hz, Resonance and Mix in %, Depth in octaves); the Note is a
  whole-number list with its eight names as scale points 0..7, the Bypass a
  toggle; no parameter is left described as a property as well. The plugin
  requires nothing but urid:map (options and a bounded block length are
  optional). The plugin is a filter and a doap:Project with a licence (a
  URI) and a maintainer with a mailto: address. The editor declares neither
  the deprecated ui:resize nor a feature among its extension data, and still
  its idle and options interfaces. No preset of the single program, which
  would do nothing.

usage: lv2_turtle_test.py <juce_lv2_helper> <bundle.lv2>
"""
import filecmp
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FIX = os.path.join(SOURCE, "tools", "lv2-bundle-fix.py")
sys.path.insert(0, HERE)
import rig  # noqa: E402
from rig import check  # noqa: E402

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
XSD = "http://www.w3.org/2001/XMLSchema#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
UI = "http://lv2plug.in/ns/extensions/ui#"
OPTS = "http://lv2plug.in/ns/ext/options#"
PATCH = "http://lv2plug.in/ns/ext/patch#"
PSET = "http://lv2plug.in/ns/ext/presets#"
TURTLE_FILES = ("manifest.ttl", "dsp.ttl", "ui.ttl")
PROGRAM = "<%s:Program>" % rig.URI  # the state key of JUCE's program presets

LV2_UNITS = "http://lv2plug.in/ns/extensions/units#"
PPROP = "http://lv2plug.in/ns/ext/port-props#"
URID = "http://lv2plug.in/ns/ext/urid#"
BUFS = "http://lv2plug.in/ns/ext/buf-size#"

# The LV2 unit of each unit text our parameters use.
LV2_UNIT_OF = {"Hz": "hz", "%": "pc", "oct": "oct", "dB": "db", "ms": "ms", "BPM": "bpm", "deg": "degree"}


def port_of(p):
    """What a host parameter is as a control port: (unit, port properties, how many scale points)."""
    if p["kind"] == "choice":
        return (None, {LV2 + "integer", LV2 + "enumeration"}, len(p["choices"]))
    if p["kind"] == "toggle":
        return (None, {LV2 + "toggled", LV2 + "integer"}, 0)
    return (LV2_UNITS + LV2_UNIT_OF[p["unit"]], {PPROP + "logarithmic"} if p["curve"] == "log" else set(), 0)


# parameter id -> (unit, port properties, how many scale points)
PORTS = {p["id"]: port_of(p) for p in rig.TABLES["params"]}


def schemas():
    # Named with this machine's architecture: where lv2-dev is installed for
    # a second one too (a cross build's libraries), the bare name is ambiguous
    # and dpkg lists nothing.
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    r = subprocess.run(["dpkg", "-L", "lv2-dev:" + arch if arch else "lv2-dev"], capture_output=True, text=True)
    found = sorted(p for p in r.stdout.splitlines() if re.match(r"^/usr/lib/lv2/.*\.ttl$", p))
    return found or sorted(glob.glob("/usr/lib/lv2/*.lv2/*.ttl"))


def sord_validate(folder):
    """(errors, warnings) lines of sord_validate over the folder's Turtle."""
    files = sorted(glob.glob(os.path.join(folder, "*.ttl")))
    r = subprocess.run(["sord_validate"] + schemas() + files, capture_output=True, text=True, timeout=120)
    lines = (r.stdout + r.stderr).splitlines()
    return [l for l in lines if l.startswith("error")], [l for l in lines if l.startswith("warning")]


TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[\w-]+)?)'


def triples(folder, names=TURTLE_FILES):
    """Every triple of the bundle's Turtle, blank nodes kept apart per file."""
    out = []
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue
        # One base for every folder, so that the same relative reference reads the same.
        r = subprocess.run(["sordi", "-o", "ntriples", path, "file:///bundle/" + name],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "sordi cannot read %s: %s" % (name, r.stderr))
        for line in r.stdout.splitlines():
            m = re.match(r"^%s %s %s \.$" % (TERM, TERM, TERM), line)
            check(m, "unexpected N-Triples line from sordi: " + line)
            s, p, o = (t.replace("_:", "_:%s/" % name, 1) if t.startswith("_:") else t for t in m.groups())
            out.append((s, p, o))
    return out


def uri(term):
    return term[1:-1] if term.startswith("<") else None


def literal(term):
    """(text, datatype) of a literal term, else None."""
    m = re.match(r'^"((?:[^"\\]|\\.)*)"(?:\^\^<([^>]*)>)?', term)
    return (m.group(1), m.group(2) or XSD + "string") if m else None


class Graph:
    def __init__(self, items):
        self.items = items

    def objects(self, s, p):
        return [o for (a, b, o) in self.items if a == s and b == "<%s>" % p]

    def one(self, s, p):
        found = self.objects(s, p)
        check(len(found) == 1, "%s has %d values of <%s>, should have one" % (s, len(found), p))
        return found[0]

    def subjects(self, p, o):
        return [a for (a, b, c) in self.items if b == "<%s>" % p and c == o]


def test_fix_reproduces_the_bundle(helper, bundle, tmp):
    binaries = glob.glob(os.path.join(bundle, "*.so"))
    check(len(binaries) == 1, "the bundle holds %d shared objects" % len(binaries))
    raw = os.path.join(tmp, "raw")
    os.makedirs(raw)
    library = os.path.join(raw, os.path.basename(binaries[0]))
    shutil.copy2(binaries[0], library)
    r = subprocess.run([helper, library], capture_output=True, text=True, timeout=120, cwd=raw)
    check(r.returncode == 0, "JUCE's helper could not write the Turtle: " + r.stdout + r.stderr)
    errors, _ = sord_validate(raw)
    check(errors, "the Turtle as JUCE writes it passes the schemas: the check below could not fail")
    fixed = os.path.join(tmp, "fixed")
    shutil.copytree(raw, fixed)
    for rounds in (1, 2):
        r = subprocess.run([sys.executable, FIX, fixed], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "lv2-bundle-fix.py failed: " + r.stdout + r.stderr)
        for name in ("dsp.ttl", "ui.ttl"):
            check(filecmp.cmp(os.path.join(fixed, name), os.path.join(bundle, name), shallow=False),
                  "%s after %d correction(s) differs from the bundle's" % (name, rounds))
        named = [t for t in triples(fixed, ["manifest.ttl"]) if not any(x.startswith("_:") for x in t)]
        shipped = set(triples(bundle, ["manifest.ttl"]))
        missing = [t for t in named if t not in shipped]
        check(named and not missing, "the bundle's manifest lacks %s" % missing[:3])
    print("fix: JUCE's files corrected equal the bundle's; corrected again, unchanged; "
          "uncorrected, %d schema errors" % len(errors))


def test_schemas(bundle):
    errors, warnings = sord_validate(bundle)
    check(not errors, "sord_validate finds %d errors:\n%s" % (len(errors), "\n".join(errors[:10])))
    check(not warnings, "sord_validate warns:\n" + "\n".join(warnings[:10]))
    print("schemas: sord_validate with %d LV2 schemas, no error, no warning" % len(schemas()))


def decimal(g, s, p):
    value = literal(g.one(s, p))
    check(value and value[1] == XSD + "decimal", "%s <%s> is %s, not a decimal" % (s, p, g.one(s, p)))
    return float(value[0])


def test_ports(g):
    plugin = "<%s>" % rig.URI
    check(not g.objects(plugin, PATCH + "writable") and not g.objects(plugin, PATCH + "readable"),
          "parameters are still described as properties beside the ports")
    ports = {literal(g.one(p, LV2 + "symbol"))[0]: p for p in g.objects(plugin, LV2 + "port")}
    for key, (label, lo, hi, default) in rig.PARAMETERS.items():
        check(key in ports, "no control port " + key)
        p = ports[key]
        kinds = set(map(uri, g.objects(p, RDF + "type")))
        check(kinds == {LV2 + "InputPort", LV2 + "ControlPort"}, "%s is a %s" % (key, sorted(kinds)))
        check(literal(g.one(p, LV2 + "name"))[0] == label, key + " lost its label")
        got = tuple(decimal(g, p, LV2 + n) for n in ("minimum", "maximum", "default"))
        check(got == (lo, hi, default), "%s: minimum, maximum, default %r, should be %r" % (key, got, (lo, hi, default)))
        unit, properties, choices = PORTS[key]
        units = list(map(uri, g.objects(p, LV2_UNITS + "unit")))
        check(units == ([unit] if unit else []), "%s's unit is %s" % (key, units))
        got_props = set(map(uri, g.objects(p, LV2 + "portProperty")))
        check(got_props == properties, "%s's port properties are %s" % (key, sorted(got_props)))
        points = g.objects(p, LV2 + "scalePoint")
        check(len(points) == choices, "%s has %d scale points, should have %d" % (key, len(points), choices))
        values = sorted(decimal(g, q, RDF + "value") for q in points)
        check(values == [float(i) for i in range(choices)], "%s's scale points are %r" % (key, values))
        labels = [literal(g.one(q, RDFS + "label"))[0] for q in sorted(points, key=lambda q: decimal(g, q, RDF + "value"))]
        check(len(set(labels)) == len(points) and "" not in labels, "%s's scale points are not all named" % key)
    notes = [literal(g.one(q, RDFS + "label"))[0]
             for q in sorted(g.objects(ports["div"], LV2 + "scalePoint"), key=lambda q: decimal(g, q, RDF + "value"))]
    check(notes[4] == "1/4", "the Note's scale point 4 is %r, not 1/4" % notes[4])
    required = set(map(uri, g.objects(plugin, LV2 + "requiredFeature")))
    check(required == {URID + "map"}, "the plugin requires %s" % sorted(required))
    optional = set(map(uri, g.objects(plugin, LV2 + "optionalFeature")))
    check({OPTS + "options", BUFS + "boundedBlockLength"} <= optional, "optional features: %s" % sorted(optional))
    print("ports: six control inputs with their ranges and defaults as decimals, units, the Note's names %s, "
          "the Bypass a toggle; only urid:map required" % notes)


def test_plugin_and_editor(g):
    plugin = "<%s>" % rig.URI
    kinds = set(map(uri, g.objects(plugin, RDF + "type")))
    for kind in (LV2 + "Plugin", LV2 + "FilterPlugin", DOAP + "Project"):
        check(kind in kinds, "the plugin is not a " + kind)
    license_ = g.one(plugin, DOAP + "license")
    check(uri(license_) and re.match(r"^https?://", uri(license_)), "the licence is not a web address: " + license_)
    maintainer = g.one(plugin, DOAP + "maintainer")
    check(literal(g.one(maintainer, FOAF + "name"))[0] == "Brenmoor", "the maintainer is not Brenmoor")
    mbox = uri(g.one(maintainer, FOAF + "mbox")) or ""
    check(re.match(r"^mailto:[^@\s]+@[^@\s]+\.\w+$", mbox), "the maintainer's address is not a mailto: URI: " + mbox)

    uis = g.objects(plugin, UI + "ui")
    check(len(uis) == 1, "the plugin names %d editors" % len(uis))
    editor = uis[0]
    check(UI + "X11UI" in map(uri, g.objects(editor, RDF + "type")), "the editor is not an X11 UI")
    check(not any(o == "<%sresize>" % UI for (_, _, o) in g.items), "something still declares the deprecated ui:resize")
    extension = set(map(uri, g.objects(editor, LV2 + "extensionData")))
    check(extension == {UI + "idleInterface", OPTS + "interface"},
          "the editor's extension data: %s" % sorted(extension))
    optional = set(map(uri, g.objects(editor, LV2 + "optionalFeature")))
    check(OPTS + "interface" not in optional and UI + "noUserResize" not in optional,
          "the editor's optional features: %s" % sorted(optional))
    programs = [s for (s, p, o) in g.items if p == PROGRAM]
    check(not programs, "the bundle offers a preset of the program, which does nothing")
    presets = g.subjects(RDF + "type", "<%sPreset>" % PSET)
    print("plugin: a filter and a doap:Project, licence %s, maintainer %s; editor: extension data %s; "
          "%d presets, none of them the program" % (uri(license_), mbox,
                                                  ", ".join(sorted(e.split("#")[1] for e in extension)), len(presets)))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    helper, bundle = (os.path.abspath(a) for a in sys.argv[1:])
    for tool, package in (("sord_validate", "sordi"), ("sordi", "sordi")):
        if not shutil.which(tool):
            print("FAIL: %s is missing (make deps installs %s)" % (tool, package))
            return 1

    def body(tmp):
        test_fix_reproduces_the_bundle(helper, bundle, tmp)
        test_schemas(bundle)
        g = Graph(triples(bundle))
        test_ports(g)
        test_plugin_and_editor(g)

    return rig.run_in_tmp("zarnet-ttl-", body, (rig.Failure,))


if __name__ == "__main__":
    sys.exit(main())
