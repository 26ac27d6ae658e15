#!/usr/bin/env python3
"""The LFO follows the song in an LV2 host whichever way the host tells its
transport.

Our lilv host sends the transport as hosts do, in every block unless said:
time:beat in the metre's beats beside time:bar and time:barBeat (beat);
time:bar and time:barBeat alone (bar); a time:Position only when the
transport changes (changes, as jalv); the whole beat within the bar as
time:beat (carla); or time:beat in quarter notes whatever the metre
(framework, as hosts on JUCE's LV2 hosting). With the LFO running (Depth 2, a
quarter-note cycle) and the transport starting at the song's start, starting
mid-bar at an odd sample, relocating, changing tempo inside a block, stopping
and restarting, in 3/4, 6/8, 7/8 and 2/2, with a tempo of 0 and at half
speed, the plugin's output equals zarnet-render's given the same song
positions, to within 1e-6.

Two more styles are Ardour's and Qtractor's messages as those hosts word and
time them (tools/lv2host/DawTransport.h), each with cases of its own:
ardour (Ardour 7.3: no time:beat, time:bar and a time:barBeat of whole beats
plus the quarter notes since the beat began, so half the fraction in 6/8,
rounded in 2/2 so that two quarter positions share a beat; its time#scale
key; a message almost every block, in 6/8 even while stopped; a block split
where the transport starts, stops or relocates, a tempo change at its own
frame) in 4/4, 3/4, 6/8 and from the song's start in 2/2; and qtractor
(Qtractor 1.x: time:bar from 0, the 1-based beat within the bar as time:beat
and the bar's start as time:barBeat, in quarter notes, sent at a block's
start only when the bar, beat, tempo, metre, rate or playing change) in 4/4,
3/4 and 6/8.

Each case is also checked to depend on the song position at all (a
free-running LFO gives a clearly different output), so a lost position cannot
pass.

usage: lv2_transport_test.py <zarnet-lv2-run> <zarnet-render> <bundle.lv2>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from rig import check  # noqa: E402

TOLERANCE = 1e-6
RATE = 48000
SECONDS = 2.0
VALUES = {"res": 0.0, "depth": 2.0, "div": 4.0}  # a quarter-note cycle swinging two octaves

# name, block, metre, transport arguments shared by both tools, and the
# arguments only our LV2 host gets (how the host words the same song). Change
# samples fall inside blocks at odd frames; song positions are exact in a
# float, as a host's float time:barBeat carries them.
CASES = [
    ("from the song's start", 512, "4/4", ["--bpm", "90", "--play"]),
    ("starting mid-bar at an odd sample", 512, "4/4", ["--bpm", "90", "--at", "1001:play=1,beat=9.375"]),
    ("relocating while playing", 256, "4/4", ["--bpm", "90", "--play", "--at", "20011:beat=33.625"]),
    ("tempo change 90 to 120 inside a block", 512, "4/4", ["--bpm", "90", "--play", "--at", "48017:bpm=120"]),
    ("stop and restart elsewhere", 1024, "4/4",
     ["--bpm", "104", "--play", "--at", "30001:play=0", "--at", "40003:play=1,beat=2.25"]),
    ("in 3/4, relocated to bar 5", 512, "3/4", ["--bpm", "90", "--play", "--at", "24577:beat=12.5"]),
    ("in 6/8, starting at bar 3", 333, "6/8", ["--bpm", "120", "--at", "777:play=1,beat=6.75"]),
    # In the first bar of a metre whose beat is not a quarter note, hosts that
    # count in quarters (JUCE's hosting) and in beats send the same numbers, so
    # these start in a later bar.
    ("in 7/8, from bar 3, relocated mid-bar", 512, "7/8",
     ["--bpm", "132", "--at", "0:play=1,beat=8.25", "--at", "9001:beat=11.25"]),
    ("in 2/2, from bar 2, relocated mid-bar", 400, "2/2",
     ["--bpm", "100", "--at", "0:play=1,beat=4.5", "--at", "15013:beat=9.5"]),
    # Once the host has shown its unit, the first bar is read in it too.
    ("in 7/8, from bar 3 back into the first bar", 512, "7/8",
     ["--bpm", "132", "--at", "0:play=1,beat=8.25", "--at", "12007:beat=1.25"]),
]
# The same song told with a tempo of 0 (the plugin keeps its default of 120,
# as the renderer does without a tempo), and at half speed (the host says 160
# BPM at speed 0.5: the song moves at 80).
HOST_ONLY = [
    ("a tempo of 0 while playing", 512, "4/4", ["--play", "--at", "20011:beat=5.5"], ["--tempo-zero"]),
    ("at half speed", 512, "6/8", ["--bpm", "80", "--at", "0:play=1,beat=6.75", "--at", "9001:beat=3.25"],
     ["--speed", "0.5"]),
]
STYLES = ["beat", "bar", "changes", "carla", "framework"]

# Cases in the two DAWs' own styles only, as they would play the song. Neither
# host has a tempo of 0 or plays at another speed through time:speed, so the
# cases above with those are not theirs; nor are the shared cases above, whose
# positions and changes suit hosts that state the song position exactly.
#
# Ardour names positions on its grid of 1920 ticks a quarter note, so its
# starts and relocations go to positions on that grid (a position between two
# ticks reaches the plugin rounded to one). In 2/2 its bar and beat cannot be
# read back, so there the song plays through from its start.
ARDOUR = [
    ("from the song's start", 512, "4/4", ["--bpm", "90", "--play"]),
    ("starting mid-bar at an odd sample", 512, "4/4", ["--bpm", "90", "--at", "1001:play=1,beat=9.375"]),
    ("relocating while playing", 256, "4/4", ["--bpm", "90", "--play", "--at", "20011:beat=33.625"]),
    # A tempo marker on the third beat, inside a block of 333.
    ("tempo change 90 to 120 on a beat inside a block", 333, "4/4", ["--bpm", "90", "--play", "--at", "64000:bpm=120"]),
    ("stop and restart elsewhere", 1024, "4/4",
     ["--bpm", "104", "--play", "--at", "30001:play=0", "--at", "40003:play=1,beat=2.25"]),
    ("in 3/4, relocated to bar 5", 512, "3/4", ["--bpm", "90", "--play", "--at", "24577:beat=12.5"]),
    # Stopped before the start, Ardour sends the position again in every block.
    ("in 6/8, starting at bar 3", 333, "6/8", ["--bpm", "120", "--at", "777:play=1,beat=6.75"]),
    ("in 6/8, relocated into an eighth", 512, "6/8", ["--bpm", "120", "--play", "--at", "9001:beat=7.625"]),
    ("in 2/2, from the song's start", 400, "2/2", ["--bpm", "100", "--play"]),
    # Stopped off the tick grid, then playing on from the same frame: the count
    # the plugin kept is exact, Ardour's bar and beat are rounded to a tick.
    ("stopping at an odd sample and playing on from there", 1024, "4/4",
     ["--bpm", "104", "--play", "--at", "30001:play=0", "--at", "40003:play=1"]),
]
# Qtractor tells only the whole beat the song is in, at a block's start, and
# only when that beat (or the bar, tempo, metre or playing) changes: a start
# or relocation to a point inside a beat reaches the plugin as that beat's
# start, or not at all when the song was already in that beat, so such cases
# are left out and these start and relocate on beats. It changes its
# transport between cycles, so every change falls on a block's start, and its
# tempo at a bar's start. Qtractor 1.x counts its beats in quarter notes
# whatever the metre (six quarter notes to its bar in 6/8).
QTRACTOR = [
    ("from the song's start", 512, "4/4", ["--bpm", "90", "--play"]),
    ("starting mid-bar on a beat", 512, "4/4", ["--bpm", "90", "--at", "1024:play=1,beat=9"]),
    ("relocating while playing", 512, "4/4", ["--bpm", "90", "--play", "--at", "20480:beat=33"]),
    ("tempo change 180 to 120 at bar 2", 512, "4/4", ["--bpm", "180", "--play", "--at", "64000:bpm=120"]),
    ("stop and restart elsewhere", 1024, "4/4",
     ["--bpm", "104", "--play", "--at", "30720:play=0", "--at", "40960:play=1,beat=2"]),
    ("stop mid-beat and play on from there", 1024, "4/4",
     ["--bpm", "104", "--play", "--at", "30720:play=0", "--at", "40960:play=1"]),
    ("in 3/4, relocated to bar 5", 512, "3/4", ["--bpm", "90", "--play", "--at", "24576:beat=12"]),
    # Qtractor rounds its ticks to the nearest: the block at 52352 starts 4.4e-4
    # quarter notes before the third beat, which it already names.
    ("at 110 BPM in blocks of 128", 128, "4/4", ["--bpm", "110", "--play"]),
    ("in 6/8, from the song's start", 333, "6/8", ["--bpm", "120", "--play"]),
    ("in 6/8, starting on bar 3", 333, "6/8", ["--bpm", "120", "--at", "999:play=1,beat=6"]),
    ("in 6/8, relocated to a beat", 512, "6/8", ["--bpm", "120", "--play", "--at", "9216:beat=7"]),
]
DAW_CASES = [("ardour", ARDOUR), ("qtractor", QTRACTOR)]


def lv2_run(tool, env, inp, out, block, metre, transport, style, extra=()):
    args = [tool, rig.URI, inp, out, "--block", str(block), "--metre", metre, "--transport", style]
    for key, value in sorted(VALUES.items()):
        args += ["--set", "%s=%r" % (key, value)]
    args += transport + list(extra)
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "our LV2 host failed: " + r.stderr)
    return r.stdout, rig.read_wav(out)[1]


def render(renderer, inp, out, block, metre, transport):
    args = [renderer, inp, out, "--quiet", "--block", str(block), "--metre", metre]
    for key, value in sorted(VALUES.items()):
        args += ["--set", "%s=%.17g" % (key, value)]
    args += transport
    r = subprocess.run(args, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "the renderer failed: " + r.stderr)
    return rig.read_wav(out)[1]


def noise(seconds, seed):
    import random
    rnd = random.Random(seed)
    n = int(RATE * seconds)
    return [[rnd.uniform(-0.3, 0.3) for _ in range(n)] for _ in range(2)]


def test_transports(tool, renderer, env, tmp):
    inp = os.path.join(tmp, "noise.wav")
    rig.write_wav(inp, noise(SECONDS, 3), RATE)
    runs = [(c + ([],), STYLES) for c in CASES] + [(c, STYLES) for c in HOST_ONLY]
    runs += [(c + ([],), [style]) for style, cases in DAW_CASES for c in cases]
    for (name, block, metre, transport, host_only), styles in runs:
        want = render(renderer, inp, os.path.join(tmp, "ref.wav"), block, metre, transport)
        # Without a song position the LFO runs free from its own start.
        tempo = transport[transport.index("--bpm"):][:2] if "--bpm" in transport else []
        free = render(renderer, inp, os.path.join(tmp, "free.wav"), block, metre, tempo)
        check(rig.largest_difference(want, free) > 1e-3,
              "%s: the song position changes nothing, so this case proves nothing" % name)
        for style in styles:
            _, got = lv2_run(tool, env, inp, os.path.join(tmp, "lv2.wav"), block, metre, transport, style, host_only)
            worst = rig.largest_difference(got, want)
            check(worst <= TOLERANCE, "%s, transport sent as %s: the plugin differs from the renderer by %.3g"
                  % (name, style, worst))
            print("%s, sent as %s: largest difference %.2g" % (name, style, worst))


def main():
    tool, renderer, bundle = sys.argv[1:4]
    env = rig.lv2_env(os.path.dirname(os.path.abspath(bundle)))
    with tempfile.TemporaryDirectory() as tmp:
        env["HOME"] = tmp  # no installed copy in ~/.lv2 can stand in for the bundle
        test_transports(tool, renderer, env, tmp)
    print("PASS")


if __name__ == "__main__":
    try:
        main()
    except rig.Failure as e:
        print("FAIL: " + str(e))
        sys.exit(1)
