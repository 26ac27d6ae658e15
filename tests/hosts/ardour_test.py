#!/usr/bin/env python3
"""The LV2 and the VST3 plugin in Ardour 7 (the Debian package), headless:
ardour7-lua runs ardour_session.lua on Ardour's "None (Dummy)" backend at
48 kHz, with a home, configuration and caches of the test's own, LV2_PATH
and VST3_PATH holding only links to the bundles under test (beside the
system's LV2 vocabularies), so no installed copy can stand in for them.
Ardour lists a VST3 only from its scan cache, so ardour-vst3-scanner scans
the bundle first, as Ardour's plugin manager would.

For each format, in a new session, a stereo track records two seconds of
the Dummy backend's white noise and gets the plugin; then:

1. Ardour reports the plugin's latency as 83 samples.
2. Saved and reopened with every control changed (Depth 0, so the song does
   not matter), the track rendered by Ardour through the plugin from an odd
   sample (Ardour's bounce with processing, Track:bounce_range) equals
   zarnet-render's output for the same input and the values the plugin
   holds, within 1e-4. Ardour compensates the latency: it drops the
   plugin's first 83 samples, as zarnet-render's --align does.
3. With Depth 2 and Note 1/4 the LFO is locked to the song: renders that
   start mid-bar in 4/4 and in 6/8 equal zarnet-render given the same song
   position, within 1e-4. Ardour tells a plugin the song position in ticks
   of 1/1920 beat, rounded, at the start of each block; at the tempi chosen
   a tick is a power-of-two number of samples, so at these starts the
   position is exact. The comparison starts a quarter second in: when the
   transport starts, the plugin glides from its free-running LFO (which ran
   for as long as Ardour idled before) onto the song. Each case must also
   differ clearly from a free-running render and from the song one plugin
   latency earlier (where Ardour's playback puts a latent plugin).
4. Ardour's controls show the plugin's values: its defaults when added, the
   changed values after the session is saved and reopened (and the plugin's
   saved state holds the same), and a factory preset's values after Ardour
   loads the preset (LV2: from the bundle's presets; VST3: the build's
   .vstpreset files, in the folder Ardour reads user presets from). VST3
   controls are 0..1 positions; they are turned into values by the
   plugin's own ranges (Frequency logarithmic, the rest linear).
5. The Note control names its notes: Ardour's scale points for the LV2 Note
   are the bundle's note names, each at its value (4 shows "1/4"). Ardour
   7's Lua interface cannot read a VST3 control's text, so for the VST3
   Ardour must see Note as stepped, one step per note.

Renders are bounces rather than exports: Ardour 7.3's export corrupts its
heap now and then when run headless (in ExportGraphBuilder::reset, about one
export in five here, with Ardour's own plugins too), a bounce never did.

Exit code 77 (a skip for ctest) only when ardour7-lua is not installed.

usage: ardour_test.py <ardour7-lua> <zarnet-render> <bundle.lv2> <bundle.vst3> [<vst3 preset folder>]
The VST3 preset folder defaults to the build's presets/vst3 above the bundle.
"""
import base64
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "plugins"))
import rig  # noqa: E402
from rig import check, Failure  # noqa: E402

SCRIPT = os.path.join(HERE, "ardour_session.lua")
NAME = "Velmora Zarnet Lite"
VENDOR = "Brenmoor"
RATE = 48000
RECORDED = 4 * RATE                  # samples of noise the track records
EXACT = 1e-4                         # Ardour's render against the renderer's
TICKS_PER_BEAT = 1920                # Ardour 7's musical time grid
SETTLE = RATE // 4                   # the LFO's glide onto the song, and then some
LABEL = {key: spec[0] for key, spec in rig.PARAMETERS.items()}

# What the user changes before saving: every control but Bypass off its
# default, and Depth 0 so the render after reopening ignores the song.
CHANGED = {"freq": 1500.0, "res": 60.0, "depth": 0.0, "div": 2.0, "mix": 80.0, "bypass": 0.0}
DRY_RENDER = (12345, RATE)           # start (an odd sample), length
# The LFO for the song cases: two octaves, a quarter-note cycle.
SONG_VALUES = {"depth": 2.0, "div": 4.0}
SONG_LENGTH = RATE
# Name, tempo (quarter notes a minute), metre, and the sample the render
# starts at: mid-bar. At these tempi one of Ardour's ticks is a power-of-two
# number of samples (16, and 4 for an eighth's), so every block Ardour starts
# at such a sample begins on its grid and the position it gives is exact.
# Each render starts the transport where it says, a relocation from where the
# one before ended. In 2/2 Ardour's bar and beat cannot be read back (two
# quarter positions give the same numbers): the song plays through from its
# start there.
SONG_CASES = [
    ("4/4 at 93.75 BPM from beat 2.25 of bar 1", 93.75, (4, 4), 38400),
    ("6/8 at 187.5 BPM from the start of bar 1", 187.5, (6, 8), 0),
    ("6/8 at 187.5 BPM from the 4.5th eighth of bar 1", 187.5, (6, 8), 26880),
    ("6/8 at 187.5 BPM from the 3.5th eighth of bar 3", 187.5, (6, 8), 2 * 46080 + 7 * 7680 // 2),
    ("2/2 at 93.75 BPM from the start of bar 1", 93.75, (2, 2), 0),
]
PRESET = "Subtle Movement (70% Mix)"
# A session's loading and one preset take seconds; this only ends a hang.
PRESET_TIMEOUT = 60
PRESET_LOADS = 10
PRESET_SECONDS = 5.0

# ---------------------------------------------------------------------------
# The formats: what Ardour's controls hold for a value, and back.

def position(key, value):
    lo, hi = rig.PARAMETERS[key][1:3]
    if key == "freq":
        return math.log(value / lo) / math.log(hi / lo)
    return (value - lo) / (hi - lo)


def from_position(key, t):
    lo, hi = rig.PARAMETERS[key][1:3]
    if key == "freq":
        return lo * (hi / lo) ** t
    return lo + (hi - lo) * t


class Format:
    def __init__(self, kind, bundle):
        self.kind = kind
        self.bundle = bundle
        # LV2 control ports hold values; VST3 parameters hold 0..1 positions,
        # which float rounding moves by a few millionths of the range.
        self.plain = kind == "LV2"
        self.tolerance = 1e-6 if self.plain else 1e-4

    def host(self, key, value):
        return value if self.plain else position(key, value)

    def value(self, key, shown):
        return shown if self.plain else from_position(key, shown)

    def same(self, key, a, b):
        lo, hi = rig.PARAMETERS[key][1:3]
        return abs(a - b) <= self.tolerance * max(abs(a), abs(b), (hi - lo) * 1e-3)


def check_values(fmt, got, want, what):
    for key, value in want.items():
        check(key in got, "%s: %s shows no %s control" % (fmt.kind, what, LABEL[key]))
        check(fmt.same(key, got[key], value), "%s: %s: %s is %r, not %r"
              % (fmt.kind, what, LABEL[key], got[key], value))


# ---------------------------------------------------------------------------
# Running Ardour.

class Ardour:
    def __init__(self, lua, env, session, tmp):
        self.lua, self.env, self.session, self.tmp = lua, env, session, tmp

    def run(self, actions, timeout=300):
        try:
            r = subprocess.run([self.lua, SCRIPT, self.session] + actions, env=self.env, capture_output=True,
                               text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failure("Ardour hung: %s had not ended after %d s" % (" ".join(actions), timeout))
        records = [line[1:].split("\t") for line in r.stdout.splitlines() if line.startswith("@")]
        log = (r.stdout + r.stderr)[-3000:]
        for rec in records:
            if rec[0] == "fail":
                raise Failure("Ardour: %s\n%s" % (rec[1], log))
        check(r.returncode == 0 and records and records[-1] == ["done"],
              "ardour7-lua ended with code %d before its script finished:\n%s" % (r.returncode, log))
        return Report(records)


class Report:
    def __init__(self, records):
        self.records = records

    def all(self, tag):
        return [rec[1:] for rec in self.records if rec[0] == tag]

    def one(self, tag):
        found = self.all(tag)
        check(len(found) == 1, "Ardour reported %s %d times" % (tag, len(found)))
        return found[0]

    def values(self, fmt, tag):
        by_label = {label: float(v) for t, label, v in self.all("value") if t == tag}
        return {key: fmt.value(key, by_label[label]) for key, label in LABEL.items() if label in by_label}

    def controls(self):
        return {rec[0]: rec[1:] for rec in self.all("control")}

    def scale_points(self, label):
        return {name: float(value) for lab, value, name in self.all("scale") if lab == label}


def ardour_environment(tmp, lv2_bundle, vst3_bundle, vst3_presets):
    home = os.path.join(tmp, "home")
    config = os.path.join(home, ".config")
    os.makedirs(config)
    # Ardour reads a VST3's presets from ~/.vst3/presets/<vendor>/<name>.
    presets = os.path.join(home, ".vst3", "presets", VENDOR, NAME)
    os.makedirs(presets)
    for path in glob.glob(os.path.join(vst3_presets, "*.vstpreset")):
        shutil.copy(path, presets)
    links = {}
    for kind, bundle in (("lv2", lv2_bundle), ("vst3", vst3_bundle)):
        links[kind] = os.path.join(tmp, kind)
        os.makedirs(links[kind])
        os.symlink(os.path.abspath(bundle), os.path.join(links[kind], os.path.basename(bundle.rstrip("/"))))
    env = dict(os.environ, DISPLAY=rig.NO_X_SERVER)  # headless: no X server of another test's
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": config, "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        # Our bundle, then the system's folder for the LV2 vocabularies.
        "LV2_PATH": links["lv2"] + ":/usr/lib/lv2", "VST3_PATH": links["vst3"],
    })
    return env, os.path.join(links["vst3"], os.path.basename(vst3_bundle.rstrip("/")))


def scan_vst3(lua, env, bundle):
    """Ardour lists a VST3 only from its cache; its scanner writes that."""
    with open(lua, "rb") as f:
        head = f.read(4096).decode("utf-8", "replace")
    m = re.search(r"ARDOUR_DLL_PATH=(\S+)", head)
    libdir = m.group(1) if m else os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(lua))), "lib", "ardour7")
    scanner = os.path.join(libdir, "ardour-vst3-scanner")
    check(os.path.exists(scanner), "Ardour's VST3 scanner is not at " + scanner)
    scan_env = dict(env, LD_LIBRARY_PATH=libdir)
    r = subprocess.run([scanner, "-f", bundle], env=scan_env, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "ardour-vst3-scanner failed on the bundle:\n" + r.stdout + r.stderr)
    cache = glob.glob(os.path.join(env["XDG_CACHE_HOME"], "ardour7", "vst", "*.v3i"))
    check(cache, "ardour-vst3-scanner wrote no cache:\n" + r.stdout + r.stderr)


# ---------------------------------------------------------------------------
# What the plugin holds, as saved in the session.

def held_values(fmt, session, snapshot):
    root = ET.parse(os.path.join(session, snapshot + ".ardour")).getroot()
    procs = [p for p in root.iter("Processor") if p.get("name") == NAME]
    check(len(procs) == 1, "%s: the saved session holds %d copies of the plugin" % (fmt.kind, len(procs)))
    proc = procs[0]
    if fmt.kind == "LV2":
        node = proc.find("lv2")
        check(node is not None and node.get("state-dir"), "LV2: the session saved no plugin state")
        with open(os.path.join(session, "plugins", proc.get("id"), node.get("state-dir"), "state.ttl")) as f:
            return rig.held_values(rig.state_xml_from_lv2(f.read()))
    chunk = proc.find(".//chunk")
    check(chunk is not None and chunk.text, "VST3: the session saved no plugin state")
    return held_from_vst3_state(base64.b64decode(chunk.text), "the saved session")


def held_from_vst3_state(data, what):
    at = data.find(b"VC2!")
    check(at >= 0, "VST3: %s holds no state of the plugin" % what)
    return rig.held_values(rig.state_xml_from_blob(data[at:]))


def preset_values(fmt, vst3_presets):
    if fmt.kind == "VST3":
        path = os.path.join(vst3_presets, PRESET + ".vstpreset")
        check(os.path.exists(path), "VST3: no preset file " + path)
        with open(path, "rb") as f:
            return held_from_vst3_state(f.read(), path)
    with open(os.path.join(fmt.bundle, "manifest.ttl")) as f:
        manifest = f.read()
    m = re.search(r'rdfs:label\s+"%s"\s*;\s*rdfs:seeAlso\s+<([^>]+)>' % re.escape(PRESET), manifest)
    check(m, "LV2: the manifest lists no preset " + PRESET)
    with open(os.path.join(fmt.bundle, m.group(1))) as f:
        turtle = f.read()
    values = {k: float(v) for k, v in re.findall(r'lv2:symbol\s+"(\w+)"\s*;\s*pset:value\s+([-+0-9.eE]+)', turtle)}
    check(set(values) == set(rig.PARAMETERS), "LV2: the preset sets %s" % sorted(values))
    return values


def note_names(bundle):
    """The LV2 Note port's scale points as the bundle declares them."""
    with open(os.path.join(bundle, "dsp.ttl")) as f:
        turtle = f.read()
    at = turtle.find('lv2:symbol "div"')
    check(at >= 0, "LV2: the bundle has no port div")
    start = turtle.rfind("lv2:InputPort", 0, at)
    end = turtle.find("lv2:symbol", at + 1)
    port = turtle[start:end if end >= 0 else len(turtle)]
    names = {name: float(v) for name, v in re.findall(r'rdfs:label\s+"([^"]+)"\s*;\s*rdf:value\s+([-+0-9.eE]+)', port)}
    check(len(names) == 8, "LV2: the div port declares %d scale points" % len(names))
    return names


# ---------------------------------------------------------------------------
# Audio.

def read_channels(paths, length, what):
    """Ardour keeps a stereo region as one mono file per channel."""
    check(len(paths) == 2, "%s is in %d files, not 2" % (what, len(paths)))
    channels = []
    for path in paths:
        rate, data = rig.read_wav(path)
        check(rate == RATE and len(data) == 1 and len(data[0]) >= length,
              "%s: %d Hz, %d channels, %d samples, not %d" % (path, rate, len(data), len(data[0]), length))
        check(all(math.isfinite(v) for v in data[0]), "%s holds a NaN or infinity" % path)
        channels.append(data[0][:length])
    return channels


def render(renderer, tmp, channels, values, block, song=None):
    inp, out = os.path.join(tmp, "render-in.wav"), os.path.join(tmp, "render-out.wav")
    rig.write_wav(inp, channels, RATE)
    args = [renderer, inp, out, "--quiet", "--align", "--block", str(block)]
    for key, value in sorted(values.items()):
        args += ["--set", "%s=%.17g" % (key, value)]
    args += song or []
    r = subprocess.run(args, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "the renderer failed: " + r.stderr)
    return rig.read_wav(out)[1]


def difference(a, b, start, end):
    return max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca[start:end], cb[start:end]))


# ---------------------------------------------------------------------------
# The test, one format at a time: two runs of Ardour, then the checks on
# what they reported and wrote, each on its own so one fault hides no other.

def run_sessions(fmt, ardour):
    made = ardour.run(["new:%d" % RATE, "record:%d" % RECORDED, "plugin:%s:%s" % (fmt.kind, NAME), "describe",
                       "values:added"]
                      + ["set:%s:%.17g" % (LABEL[k], fmt.host(k, v)) for k, v in CHANGED.items()]
                      + ["values:changed", "save:"])
    held_changed = held_values(fmt, ardour.session, "zarnet")
    actions = ["load", "describe", "values:reopened", "bounce:dry:%d:%d" % DRY_RENDER]
    actions += ["set:%s:%.17g" % (LABEL[k], fmt.host(k, v)) for k, v in SONG_VALUES.items()]
    for n, (name, bpm, (num, den), start) in enumerate(SONG_CASES):
        actions += ["tempo:%r:%d:%d" % (bpm, num, den), "bounce:song%d:%d:%d" % (n, start, SONG_LENGTH)]
    played = ardour.run(actions + ["save:"])
    return made, held_changed, played


def checks(fmt, ardour, renderer, vst3_presets, tmp):
    """The checks for one format, in order; each a (name, function)."""
    kind = fmt.kind
    state = {}

    def sessions():
        state["made"], state["held"], state["played"] = run_sessions(fmt, ardour)
        made = state["made"]
        check(int(made.one("rate")[0]) == RATE, "the session runs at %s Hz" % made.one("rate")[0])
        start, length = [int(v) for v in made.one("recorded")[:2]]
        check(start == 0 and length >= RECORDED, "the recording is a region at %d, %d samples long" % (start, length))
        state["noise"] = read_channels(made.one("recorded")[2:], RECORDED, "the recording")
        check(rig.peak(state["noise"]) > 0.05, "the recording is (nearly) silent: the Dummy backend played no noise")
        state["block"] = int(made.one("block")[0])

    def latency():
        for report, when in ((state["made"], "added"), (state["played"], "reopened")):
            got = [int(v) for v in report.one("latency")]
            check(got == [rig.LATENCY, rig.LATENCY], "when %s, Ardour reports a latency of %s (processor, plugin "
                  "insert), not %d" % (when, got, rig.LATENCY))
        return "Ardour reports %d samples" % rig.LATENCY

    def controls_at_load():
        defaults = {k: spec[3] for k, spec in rig.PARAMETERS.items()}
        check_values(fmt, state["made"].values(fmt, "added"), defaults, "the controls of the newly added plugin")
        return "the defaults"

    def controls_after_reopening():
        check_values(fmt, state["made"].values(fmt, "changed"), CHANGED, "the controls just set")
        check_values(fmt, state["held"], CHANGED, "what the plugin holds in the saved session")
        check_values(fmt, state["played"].values(fmt, "reopened"), CHANGED, "the controls after reopening")
        return "the values set, which the plugin holds"

    def controls_after_preset():
        preset = preset_values(fmt, vst3_presets)
        before = dict(CHANGED, **SONG_VALUES)
        changed = [k for k in preset if not fmt.same(k, preset[k], before[k])]
        check(len(changed) >= 4, "the preset %s changes only %s, too little to show anything" % (PRESET, changed))
        # Ardour 7.3 loads a VST3 preset holding a lock that a plugin calling
        # back into it from setComponentState waits on for good: each load
        # must come back, and soon. Runs of their own: a hang must not take
        # the other checks down with it.
        slowest = 0.0
        for _ in range(PRESET_LOADS):
            loaded = ardour.run(["load", "preset:" + PRESET, "values:preset", "save:preset"], PRESET_TIMEOUT)
            seconds = float(loaded.one("preset")[2]) / 1e6
            check(seconds <= PRESET_SECONDS, "loading %s took %.1f s" % (PRESET, seconds))
            slowest = max(slowest, seconds)
            check_values(fmt, loaded.values(fmt, "preset"), preset, "the controls after loading " + PRESET)
            check_values(fmt, held_values(fmt, ardour.session, "preset"), preset, "what the plugin holds after " + PRESET)
        return "the values of \"%s\", %d loads of at most %.2f s" % (PRESET, PRESET_LOADS, slowest)

    def note_names_shown():
        controls = state["made"].controls()
        check(LABEL["div"] in controls, "Ardour shows no Note control")
        if kind == "LV2":
            names = note_names(fmt.bundle)
            shown = state["made"].scale_points(LABEL["div"])
            # Ardour 7.3 keys scale points in a map whose order takes "1/8" and
            # "1/8 T" for the same name and keeps one of them, whichever came
            # first; the description has both (lv2_turtle_test checks it).
            merged = {"1/8", "1/8 T"}
            missing = sorted(set(names) - set(shown), key=names.get)
            check(not missing or (len(missing) == 1 and missing[0] in merged and not merged <= set(missing)),
                  "Ardour's Note list lacks %s; it shows %s" % (missing, sorted(shown, key=shown.get)))
            for name, value in shown.items():
                check(names.get(name) == value, "Ardour puts the note %r at %r, not %r" % (name, value, names.get(name)))
            default = rig.PARAMETERS["div"][3]
            now = [name for name, value in shown.items() if value == default]
            check(now == ["1/4"], "the Note control at %r reads %s, not 1/4" % (default, now))
            return "%d note names, 1/4 at the default" % len(shown)
        lo, hi = rig.PARAMETERS["div"][1:3]
        steps = int(controls[LABEL["div"]][6])
        check(steps == int(hi - lo) + 1, "Ardour sees the Note control in %d steps, not %d (one per note)"
              % (steps, int(hi - lo) + 1))
        return "%d steps" % steps

    def render_equals_renderer():
        start, length = DRY_RENDER
        got = read_channels(state["played"].all("bounced")[0][1:], length, "the render")
        check(state["played"].all("bounced")[0][0] == "dry", "Ardour reported its renders out of order")
        # The plugin looks ahead by up to its latency: the renderer gets that much more.
        source = [c[start:start + length + rig.LATENCY] for c in state["noise"]]
        want = render(renderer, tmp, source, state["held"], state["block"])
        worst = difference(got, want, 0, length)
        check(worst <= EXACT, "Ardour's render differs from the renderer's by %.3g" % worst)
        check(difference(got, source, 0, length) > 0.01, "Ardour's render is the unfiltered noise")
        return "largest difference %.2g" % worst

    def song_locked():
        held = held_values(fmt, ardour.session, "zarnet")
        check_values(fmt, held, dict(CHANGED, **SONG_VALUES), "what the plugin holds for the song cases")
        results = []
        for n, (name, bpm, (num, den), start) in enumerate(SONG_CASES):
            for unit in (4, den):  # Ardour's grid in quarters (VST3) and in the metre's beats (LV2)
                samples_per_tick = 60.0 * RATE / bpm * 4 / unit / TICKS_PER_BEAT
                check(samples_per_tick == int(samples_per_tick) and start % samples_per_tick == 0
                      and state["block"] % samples_per_tick == 0, "case %s is off Ardour's tick grid" % name)
            bounced = state["played"].all("bounced")[n + 1]
            check(bounced[0] == "song%d" % n, "Ardour reported its renders out of order")
            got = read_channels(bounced[1:], SONG_LENGTH, "the render " + name)
            source = [c[start:start + SONG_LENGTH + rig.LATENCY] for c in state["noise"]]
            tempo = ["--bpm", repr(bpm), "--metre", "%d/%d" % (num, den)]

            def at(sample):
                quarters = sample * bpm / 60.0 / RATE
                return render(renderer, tmp, source, held, state["block"], tempo + ["--at", "0:play=1,beat=%r" % quarters])

            want = at(start)
            worst = difference(got, want, SETTLE, SONG_LENGTH)
            check(worst <= EXACT, "%s: Ardour's render differs from the renderer's at the same song position by %.3g"
                  % (name, worst))
            free = difference(want, render(renderer, tmp, source, held, state["block"], tempo), SETTLE, SONG_LENGTH)
            check(free > 100 * EXACT, "%s: a free-running LFO differs by only %.3g, so this case proves nothing"
                  % (name, free))
            late = difference(want, at(start - rig.LATENCY), SETTLE, SONG_LENGTH)
            check(late > 10 * EXACT, "%s: the song one plugin latency earlier differs by only %.3g: too little to "
                  "tell" % (name, late))
            results.append("%s: largest difference %.2g (free-running %.2g, a latency off %.2g)"
                           % (name, worst, free, late))
        return "; ".join(results)

    return [
        ("Ardour runs the plugin in a session", sessions),
        ("1. latency", latency),
        ("4. controls of a newly added plugin", controls_at_load),
        ("4. controls after saving and reopening", controls_after_reopening),
        ("5. Note names", note_names_shown),
        ("2. render equals the renderer, Depth 0", render_equals_renderer),
        ("3. LFO locked to the song", song_locked),
        ("4. controls after a factory preset", controls_after_preset),
    ]


def find_vst3_presets(vst3_bundle):
    folder = os.path.dirname(os.path.abspath(vst3_bundle.rstrip("/")))
    while folder != os.path.dirname(folder):
        candidate = os.path.join(folder, "presets", "vst3")
        if glob.glob(os.path.join(candidate, "*.vstpreset")):
            return candidate
        folder = os.path.dirname(folder)
    raise Failure("no presets/vst3 folder with .vstpreset files above " + vst3_bundle)


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__.strip().splitlines()[-2])
        return 2
    lua, renderer, lv2_bundle, vst3_bundle = sys.argv[1:5]
    if not shutil.which(lua):
        print("SKIP: %s is not installed (apt-get install ardour)" % lua)
        return 77
    lua = shutil.which(lua)
    passed = failed = 0
    try:
        vst3_presets = sys.argv[5] if len(sys.argv) == 6 else find_vst3_presets(vst3_bundle)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    for kind, bundle in (("LV2", lv2_bundle), ("VST3", vst3_bundle)):
        with tempfile.TemporaryDirectory(prefix="zarnet-ardour-") as tmp:
            env, linked = ardour_environment(tmp, lv2_bundle, vst3_bundle, vst3_presets)
            ardour = Ardour(lua, env, os.path.join(tmp, "session"), tmp)
            fmt = Format(kind, os.path.abspath(bundle))
            steps = checks(fmt, ardour, renderer, vst3_presets, tmp)
            if kind == "VST3":
                steps.insert(0, ("Ardour's VST3 scan", lambda: scan_vst3(lua, env, linked)))
            ran = True
            for name, step in steps:
                if not ran:
                    print("FAIL: %s, %s: not run, Ardour did not run the plugin" % (kind, name))
                    failed += 1
                    continue
                try:
                    said = step()
                    passed += 1
                    print("PASS: %s, %s%s" % (kind, name, ": " + said if said else ""))
                except (Failure, subprocess.TimeoutExpired) as e:
                    failed += 1
                    print("FAIL: %s, %s: %s" % (kind, name, e))
                    # Everything after the sessions reads what they left.
                    ran = name not in ("Ardour's VST3 scan", "Ardour runs the plugin in a session")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
