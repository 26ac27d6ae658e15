#!/usr/bin/env python3
"""The LV2 plugin as LV2 hosts see it.

- lv2info (lilv's own tool) reads the bundle without a warning and finds the
  plugin, its class, its features, its audio ports and the latency port.
- The plugin needs nothing of a host but urid:map: lv2info lists that as
  its one required feature, and our lilv host instantiates it with the block
  lengths as 4-byte atom:Int options, as an 8-byte atom:Int (as Audacity
  passes its size_t), or with no options at all.
- Our lilv host (zarnet-lv2-run: urid:map, options with block length and
  sample rate, bounded block length, control ports, time:Position)
  lists the six parameters as control ports with their ranges and defaults,
  reports 83 samples of latency, and processes files at several rates, block
  lengths, settings and transports. Each output equals zarnet-render's for the values the
  plugin holds (read from its saved state) to within 1e-6.
- A state saved by one instance and restored into a fresh one gives the same
  sound; a state saved by 0.2.0 (whose controls were not ports, so the host
  saved no values for them) restores every value it holds; lv2:enabled switched off bypasses the plugin as its own switch does,
  leaving that switch where it is.

usage: lv2_test.py <zarnet-lv2-run> <zarnet-render> <bundle.lv2>
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from rig import check  # noqa: E402

TOLERANCE = 1e-6

# rate, block, values sent, tempo, playing, seconds
CASES = [
    (48000, 512, {}, None, False, 1.0),
    (48000, 1, {"freq": 2000, "res": 70, "depth": 1.5, "div": 5, "mix": 80}, 96.0, True, 0.6),
    (44100, 77, {"freq": 350, "res": 100, "depth": 5, "div": 7}, 137.5, True, 1.0),
    (96000, 333, {"freq": 5000, "res": 20, "mix": 50, "div": 0}, 120.0, False, 0.5),
    (48000, 4096, {"freq": 1234.5, "depth": 3, "div": 6}, 174.0, True, 1.5),
]


def run_plugin(tool, env, inp, out, values, block, bpm, play, state_in=None, state_out=None, controls=None):
    args = [tool, rig.URI, inp, out, "--block", str(block)]
    for key, value in sorted(values.items()):
        args += ["--set", "%s=%r" % (key, float(value))]
    for key, value in sorted((controls or {}).items()):
        args += ["--set", "%s=%r" % (key, float(value))]
    if bpm is not None:
        args += ["--bpm", repr(bpm)]
    if play:
        args.append("--play")
    if state_in:
        args += ["--state-in", state_in]
    if state_out:
        args += ["--state-out", state_out]
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "our LV2 host failed: " + r.stderr)
    check(r.stderr.strip() == "", "loading the plugin printed: " + r.stderr)
    check(r.stdout.split() == ["latency", str(rig.LATENCY)], "the latency port says " + r.stdout.strip())
    return rig.read_wav(out)[1]


def test_lv2info(env):
    r = subprocess.run(["lv2info", rig.URI], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "lv2info failed: " + r.stdout + r.stderr)
    check(r.stderr.strip() == "", "lv2info warned: " + r.stderr)
    out = r.stdout
    check(re.search(r"Name:\s+Velmora Zarnet Lite\n", out), "lv2info shows no name")
    check(re.search(r"Class:\s+Filter Plugin\n", out), "lv2info does not file it as a filter")
    check(re.search(r"Author:\s+Brenmoor\n", out), "lv2info shows no author")
    m = re.search(r"Has latency:\s+yes, reported by port (\d+)", out)
    check(m, "lv2info finds no latency port")
    ports = dict(re.findall(r"\n\tPort (\d+):\n(.*?)(?=\n\tPort |\Z)", out, re.S))
    latency = ports.get(m.group(1), "")
    check(re.search(r"Symbol:\s+latency\n", latency) and "reportsLatency" in latency and "OutputPort" in latency,
          "the latency port is not a reporting output:\n" + latency)
    audio = [p for p in ports.values() if "AudioPort" in p]
    check(sum("InputPort" in p for p in audio) == 2 and sum("OutputPort" in p for p in audio) == 2,
          "expected two audio inputs and two outputs, found %d audio ports" % len(audio))
    required = re.search(r"Required Features:([^\n]*(?:\n\t {10,}[^\n]*)*)", out)
    check(required and required.group(1).split() == ["http://lv2plug.in/ns/ext/urid#map"],
          "the plugin requires more than urid:map: %s" % (required.group(1).split() if required else None))
    for feature in ("options#options", "buf-size#boundedBlockLength"):
        check(re.search(r"Optional Features:[^\n]*(\n\t {10,}[^\n]*)*" + re.escape(feature), out),
              "lv2info does not list the required feature " + feature)
    print("lv2info: Velmora Zarnet Lite, Filter Plugin, latency on port %s, 2 in / 2 out, no warning" % m.group(1))


def test_controls(tool, env):
    r = subprocess.run([tool, rig.URI, "--list"], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stderr.strip() == "", "listing the plugin failed: " + r.stderr)
    lines = r.stdout.splitlines()
    check("latency %d" % rig.LATENCY in lines, "the latency port does not say %d" % rig.LATENCY)
    check("audio 2 2" in lines, "not two audio inputs and two outputs")
    params = {}
    for line in lines:
        parts = line.split(" ", 5)
        if parts[0] == "control" and parts[1] in rig.PARAMETERS:
            params[parts[1]] = (parts[5], float(parts[2]), float(parts[3]), float(parts[4]))
    check(sorted(params) == sorted(rig.PARAMETERS), "parameters: %s" % sorted(params))
    for key, want in rig.PARAMETERS.items():
        check(params[key] == want, "%s is %r, should be %r" % (key, params[key], want))
    check(not any(line.startswith("param ") for line in lines), "the plugin still describes parameters as properties")
    print("controls: the six parameters as control ports with their labels, ranges and defaults")


def test_options(tool, renderer, env, tmp):
    """However the host hands over its block lengths, the plugin loads and
    sounds the same, in blocks longer than any length it was told."""
    rate = 48000
    inp = os.path.join(tmp, "options.wav")
    rig.write_wav(inp, rig.test_signal(rate, 0.5, seed=5), rate)
    values = {"freq": 1500.0, "res": 60.0, "depth": 0.0}
    state = os.path.join(tmp, "options.ttl")
    for style in ("standard", "wide-int", "none"):
        args = [tool, rig.URI, inp, os.path.join(tmp, "opt.wav"), "--block", "8192", "--options", style,
                "--state-out", state]
        for key, value in sorted(values.items()):
            args += ["--set", "%s=%r" % (key, value)]
        r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "with options '%s' the plugin does not load: %s" % (style, r.stderr.strip()))
        with open(state) as f:
            held = rig.held_values(rig.state_xml_from_lv2(f.read()))
        rig.check_held(held, values)
        want = rig.render(renderer, inp, os.path.join(tmp, "ref.wav"), held, 1024)
        worst = rig.largest_difference(rig.read_wav(os.path.join(tmp, "opt.wav"))[1], want)
        check(worst <= TOLERANCE, "with options '%s' the plugin differs from the renderer by %.3g" % (style, worst))
        print("options '%s': loads, 8192-sample blocks, largest difference %.2g" % (style, worst))


def test_cases(tool, renderer, env, tmp):
    saved = None
    for number, (rate, block, values, bpm, play, seconds) in enumerate(CASES):
        inp = os.path.join(tmp, "in%d.wav" % number)
        rig.write_wav(inp, rig.test_signal(rate, seconds, seed=number), rate)
        state = os.path.join(tmp, "state%d.ttl" % number)
        got = run_plugin(tool, env, inp, os.path.join(tmp, "lv2.wav"), values, block, bpm, play, state_out=state)
        with open(state) as f:
            held = rig.held_values(rig.state_xml_from_lv2(f.read()))
        rig.check_held(held, values)
        want = rig.render(renderer, inp, os.path.join(tmp, "ref.wav"), held, block, bpm, play)
        worst = rig.largest_difference(got, want)
        label = "%d Hz, block %d, %s%s" % (rate, block, values or "defaults",
                                           ", %g BPM%s" % (bpm, " playing" if play else "") if bpm else "")
        check(worst <= TOLERANCE, "%s: the plugin differs from the renderer by %.3g" % (label, worst))
        check(rig.peak(got) > 0.05, "%s: the output is silent" % label)
        print("%s: largest difference %.2g" % (label, worst))
        if number == 1:
            saved = (inp, state, got, block, bpm, play)

    # A fresh instance given the saved state sounds the same.
    inp, state, got, block, bpm, play = saved
    again = run_plugin(tool, env, inp, os.path.join(tmp, "again.wav"), {}, block, bpm, play, state_in=state)
    worst = rig.largest_difference(again, got)
    check(worst == 0.0, "the restored state sounds different, by up to %.3g" % worst)
    print("state: a fresh instance with the saved state gives the same output")


def test_state_of_0_2_0(tool, renderer, env, tmp):
    """tests/plugins/fixtures/state-0.2.0.ttl was saved by our lilv host from
    0.2.0 with these values; the host's ports stay at their defaults."""
    saved = {"freq": 2345.0, "res": 12.5, "depth": 3.25, "div": 6.0, "mix": 70.0, "bypass": 0.0}
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "state-0.2.0.ttl")
    rate, block = 48000, 512
    inp = os.path.join(tmp, "old-state.wav")
    rig.write_wav(inp, rig.test_signal(rate, 0.5, seed=11), rate)
    state = os.path.join(tmp, "old-state-after.ttl")
    got = run_plugin(tool, env, inp, os.path.join(tmp, "lv2.wav"), {}, block, None, False,
                     state_in=fixture, state_out=state)
    with open(state) as f:
        held = rig.held_values(rig.state_xml_from_lv2(f.read()))
    rig.check_held(held, saved)
    want = rig.render(renderer, inp, os.path.join(tmp, "ref.wav"), held, block)
    worst = rig.largest_difference(got, want)
    check(worst <= TOLERANCE, "the 0.2.0 state: the plugin differs from the renderer by %.3g" % worst)
    print("0.2.0 state: every value restored and kept through the first blocks (largest difference %.2g)" % worst)


def test_enabled(tool, renderer, env, tmp):
    """The host's lv2:enabled port off bypasses the plugin as its Bypass switch
    does, without moving that switch (which stays the user's own)."""
    rate, block = 48000, 256
    inp = os.path.join(tmp, "bypass.wav")
    signal = rig.test_signal(rate, 0.5, seed=9)
    rig.write_wav(inp, signal, rate)
    state = os.path.join(tmp, "bypass.ttl")
    got = run_plugin(tool, env, inp, os.path.join(tmp, "lv2.wav"), {"freq": 300}, block, None, False,
                     state_out=state, controls={"enabled": 0})
    with open(state) as f:
        held = rig.held_values(rig.state_xml_from_lv2(f.read()))
    check(held.get("bypass") == 0.0, "lv2:enabled off moved the plugin's switch to %r" % held.get("bypass"))
    want = rig.render(renderer, inp, os.path.join(tmp, "ref.wav"), dict(held, bypass=1.0), block)
    worst = rig.largest_difference(got, want)
    check(worst <= TOLERANCE, "bypassed: the plugin differs from the renderer by %.3g" % worst)
    # Bypassed, the 300 Hz low-pass lets the 1330 Hz tone of the right side through.
    tail = got[1][rate // 4:]
    check(max(abs(v) for v in tail) > 0.25, "bypassed output lost the signal")
    print("enabled off: bypassed, equal to the renderer with bypass on (largest difference %.2g)" % worst)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tool, renderer, bundle = (os.path.abspath(a) for a in sys.argv[1:])
    if not shutil.which("lv2info"):
        print("FAIL: lv2info is missing (make deps installs lilv-utils)")
        return 1
    env = rig.lv2_env(os.path.dirname(bundle))

    def body(tmp):
        test_lv2info(env)
        test_controls(tool, env)
        test_options(tool, renderer, env, tmp)
        test_cases(tool, renderer, env, tmp)
        test_state_of_0_2_0(tool, renderer, env, tmp)
        test_enabled(tool, renderer, env, tmp)

    return rig.run_in_tmp("zarnet-lv2-", body, (rig.Failure,))


if __name__ == "__main__":
    sys.exit(main())
