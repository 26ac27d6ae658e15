#!/usr/bin/env python3
"""The factory presets as the build writes them, and applied in lilv hosts.

- The LV2 bundle: one Turtle file per preset and a manifest entry for each,
  valid under sord_validate with the LV2 vocabularies; lv2info and our lilv
  host (zarnet-lv2-run) list all twelve by name.
- Every LV2 preset gives each of the six control ports the stated value, so
  a host that applies it shows it in its controls.
- Every preset carries the plugin's own saved state with exactly the values
  the source's table states and an empty page state: as the LV2 state string,
  as the 'Comp' chunk of its .vstpreset (header, version, class ID and chunk
  list read back; one class ID in all files) and as the application's
  saved-state file, byte for byte the same state in all three.
- Applied through our lilv host's preset mechanism, each preset leaves the
  plugin holding exactly the stated values and sounding exactly like
  zarnet-render with those values, with a playing transport.

usage: presets_test.py <zarnet-lv2-run> <zarnet-render> <bundle.lv2> <presets-dir>
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "plugins"))
import factory  # noqa: E402
from factory import check, f32  # noqa: E402
import rig  # noqa: E402

STATE_KEY = rig.URI + ":StateString"
VOCABULARIES = ["core", "presets", "state", "ui", "atom", "urid", "options", "buf-size", "parameters", "patch",
                "port-props", "port-groups", "time", "units", "resize-port"]


def state_values(blob):
    """The values, page text and root attributes of a state blob."""
    root = rig.state_xml_from_blob(blob)
    check(blob[-1:] == b"\0", "the state does not end with its zero byte")
    return rig.held_values(root), root.attrib


def check_state(blob, stated, what):
    held, attributes = state_values(blob)
    check(sorted(held) == sorted(factory.IDS), "%s holds %s" % (what, sorted(held)))
    for key, want in stated.items():
        check(f32(held[key]) == want, "%s: %s is %r, the table says %r" % (what, key, held[key], want))
    check(attributes.get("ui") == "", "%s carries a page state: %r" % (what, attributes.get("ui")))
    check("winScale" not in attributes, "%s carries a window size" % what)


def turtle_literal(text, key):
    m = re.search(r"<%s>\s+\"([^\"\\]*)\"" % re.escape(key), text)
    check(m, "no <%s> string in\n%s" % (key, text[:400]))
    return m.group(1)


def test_lv2_files(bundle, table):
    with open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8") as f:
        manifest = f.read()
    files = sorted(glob.glob(os.path.join(bundle, "presets", "*.ttl")))
    check([os.path.basename(p) for p in files] == sorted(slug + ".ttl" for slug, _, _ in table),
          "the bundle's preset files are %s" % [os.path.basename(p) for p in files])
    states = {}
    for slug, name, stated in table:
        uri = factory.lv2_uri(rig.URI, slug)
        entry = re.search(r"<%s>\n(.*?) \.\n" % re.escape(uri), manifest, re.S)
        check(entry, "the manifest has no entry for " + uri)
        for part in ("a pset:Preset", "lv2:appliesTo <%s>" % rig.URI, 'rdfs:label "%s"' % name,
                     "rdfs:seeAlso <presets/%s.ttl>" % slug):
            check(part in entry.group(1), "the manifest's entry for %s lacks %s" % (slug, part))
        with open(os.path.join(bundle, "presets", slug + ".ttl"), encoding="utf-8") as f:
            text = f.read()
        check(re.search(r"<%s>\s+a pset:Preset ;" % re.escape(uri), text), slug + ": not a pset:Preset")
        check("lv2:appliesTo <%s>" % rig.URI in text, slug + ": does not apply to the plugin")
        check('rdfs:label "%s"' % name in text, slug + ": no label")
        ports = {k: float(v) for k, v in re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value ([-0-9.]+)', text)}
        check(set(ports) == set(rig.PARAMETERS), "%s: port values for %s" % (slug, sorted(ports)))
        for key, want in stated.items():
            check(f32(ports[key]) == want, "%s: the port %s is %r, the table says %r" % (slug, key, ports[key], want))
        blob = rig._decode_block(turtle_literal(text, STATE_KEY))
        check_state(blob, stated, "the LV2 preset " + slug)
        states[slug] = blob
    print("LV2: 12 preset files and manifest entries, each with the stated values as port values and in its "
          "state, and no page state")
    return states


def sord_errors(files):
    """sord_validate's errors, each with the statement it names."""
    r = subprocess.run(["sord_validate"] + files, capture_output=True, text=True, timeout=120)
    said = r.stdout + r.stderr
    check("Found" in said or r.returncode == 0, "sord_validate did not run:\n" + said)
    return set(re.findall(r"^error: [^\n]*\n(?:\n?[ \t]+[^\n]*\n){0,3}", said + "\n", re.M))


def test_sord_validate(bundle, tmp):
    """The bundle with the presets gives sord_validate no error that the
    bundle without them (the framework's description alone) does not."""
    if not shutil.which("sord_validate"):
        raise factory.Failure("sord_validate is missing (make deps installs sordi)")
    schemas = [p for p in glob.glob("/usr/lib/lv2/schemas.lv2/*.ttl") if not p.endswith("manifest.ttl")]
    for name in VOCABULARIES:
        schemas += [p for p in glob.glob("/usr/lib/lv2/%s.lv2/*.ttl" % name)
                    if not p.endswith(("manifest.ttl", ".meta.ttl"))]
    check(len(schemas) > 15, "the LV2 vocabularies are missing from /usr/lib/lv2 (lv2-dev)")
    described = [os.path.join(bundle, n) for n in ("dsp.ttl", "ui.ttl") if os.path.exists(os.path.join(bundle, n))]
    with open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8") as f:
        manifest = f.read()
    cut = manifest.find("# Factory presets")
    check(cut > 0, "the manifest has no section of factory presets")
    bare = os.path.join(tmp, "manifest-without-presets.ttl")
    with open(bare, "w", encoding="utf-8") as f:
        f.write(manifest[:cut])
    before = sord_errors(schemas + described + [bare])
    after = sord_errors(schemas + described + [os.path.join(bundle, "manifest.ttl")]
                        + sorted(glob.glob(os.path.join(bundle, "presets", "*.ttl"))))
    new = after - before
    check(not new, "sord_validate finds errors in the presets:\n" + "".join(sorted(new)))
    print("sord_validate: the manifest's preset entries and the 12 preset files add no error "
          "(the framework's own description has %d)" % len(before))


def test_vst3_and_app_files(folder, table, lv2_states):
    class_ids = set()
    names = sorted(name + ".vstpreset" for _, name, _ in table)
    check(sorted(os.listdir(os.path.join(folder, "vst3"))) == names,
          "the .vstpreset files are %s" % sorted(os.listdir(os.path.join(folder, "vst3"))))
    check(sorted(os.listdir(os.path.join(folder, "app"))) == sorted(name + ".state" for _, name, _ in table),
          "the application's preset files are %s" % sorted(os.listdir(os.path.join(folder, "app"))))
    for slug, name, stated in table:
        with open(os.path.join(folder, "vst3", name + ".vstpreset"), "rb") as f:
            version, class_id, chunks = factory.read_vstpreset(f.read())
        check(version == 1, "%s: format version %d" % (name, version))
        check(re.fullmatch(r"[0-9A-F]{32}", class_id), "%s: the class ID %r is not 32 hex digits" % (name, class_id))
        class_ids.add(class_id)
        check(list(chunks) == ["Comp"], "%s: chunks %s" % (name, list(chunks)))
        check_state(chunks["Comp"], stated, "the .vstpreset " + name)
        with open(os.path.join(folder, "app", name + ".state"), "rb") as f:
            app = f.read()
        check(app == chunks["Comp"] == lv2_states[slug], "%s: the three formats carry different states" % name)
    check(len(class_ids) == 1, "the presets name different classes: %s" % sorted(class_ids))
    print("VST3: 12 .vstpreset files, version 1, one class ID %s, a 'Comp' chunk each; the application's 12 "
          "state files hold the same bytes" % class_ids.pop())


def test_hosts_list_them(tool, env, table):
    r = subprocess.run([tool, rig.URI, "--presets"], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stderr.strip() == "", "listing the presets failed: " + r.stderr)
    listed = dict(line.split("\t", 1) for line in r.stdout.splitlines())
    for slug, name, _ in table:
        check(listed.get(factory.lv2_uri(rig.URI, slug)) == name, "our lilv host does not list %s as %r" % (slug, name))
    r = subprocess.run(["lv2info", rig.URI], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stderr.strip() == "", "lv2info: " + r.stderr)
    block = r.stdout[r.stdout.index("Presets:"):] if "Presets:" in r.stdout else ""
    for _, name, _ in table:
        check(re.search(r"^\s+%s$" % re.escape(name), block, re.M), "lv2info does not list the preset " + name)
    print("lilv: lv2info and our host list all 12 presets by name (%d presets in all)" % len(listed))


def test_applied_by_lilv_host(tool, renderer, env, tmp, table):
    rate, block, bpm = 48000, 256, 124.0
    inp = os.path.join(tmp, "in.wav")
    rig.write_wav(inp, rig.test_signal(rate, 0.4, seed=5), rate)
    for slug, name, stated in table:
        state = os.path.join(tmp, slug + ".state.ttl")
        out = os.path.join(tmp, "lv2.wav")
        args = [tool, rig.URI, inp, out, "--block", str(block), "--bpm", repr(bpm), "--play",
                "--preset", factory.lv2_uri(rig.URI, slug), "--state-out", state]
        r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0 and r.stderr.strip() == "", "%s: our LV2 host failed: %s" % (slug, r.stderr))
        with open(state) as f:
            held = rig.held_values(rig.state_xml_from_lv2(f.read()))
        for key, want in stated.items():
            check(f32(held[key]) == want, "%s applied: %s is %r, the table says %r" % (slug, key, held[key], want))
        got = rig.read_wav(out)[1]
        want = rig.render(renderer, inp, os.path.join(tmp, "ref.wav"), stated, block, bpm, True)
        worst = rig.largest_difference(got, want)
        check(worst <= 1e-6, "%s: the plugin differs from zarnet-render by %.3g" % (slug, worst))
        check(rig.peak(got) > 0.02, "%s: silent output" % slug)
        print("  %-24s held exactly; largest difference from the renderer %.2g" % (name, worst))
    print("lilv host: every preset applied gives the stated values and the renderer's sound")


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    tool, renderer, bundle, folder = (os.path.abspath(a) for a in sys.argv[1:])
    env = rig.lv2_env(os.path.dirname(bundle))

    def body(tmp):
        table = factory.presets()
        states = test_lv2_files(bundle, table)
        test_sord_validate(bundle, tmp)
        test_vst3_and_app_files(folder, table, states)
        test_hosts_list_them(tool, env, table)
        test_applied_by_lilv_host(tool, renderer, env, tmp, table)

    return rig.run_in_tmp("zarnet-presets-", body, (factory.Failure, rig.Failure))


if __name__ == "__main__":
    sys.exit(main())
