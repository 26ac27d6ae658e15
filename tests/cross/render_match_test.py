#!/usr/bin/env python3
"""The arm64 renderer, run under qemu's user-mode emulator, gives the x86
build's renders: the same test signals and settings through both, compared
sample by sample within 1e-12. The x86 side runs its baseline level (sse2),
which gives the plain form's bits (dsp_tests); the arm64 side runs its
default level (NEON) and, for every case, the portable one as well.

The cases are those the other render comparisons use: every circuit, type
and slope, every LFO shape, drive, the resonance extremes, a synced LFO with
the transport playing and changing tempo and a transport that jumps, the
envelope follower on the input and on a key, mix and bypass, a mono input,
three sample rates and host blocks that do not fill whole registers.

Usage: render_match_test.py X86_RENDER ARM64_RENDER [QEMU]"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

X86, ARM = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else ("build/zarnet-render",
                                                                         "build-arm64/zarnet-render")
QEMU = sys.argv.pop(1) if len(sys.argv) > 1 else "qemu-aarch64"
TOLERANCE = 1e-12


def write_wav(path, channels, rate):
    frames = len(channels[0])
    payload = b"".join(struct.pack("<%df" % len(channels), *[c[i] for c in channels]) for i in range(frames))
    block = 4 * len(channels)
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, len(channels), rate, rate * block, block, 32)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)


def read_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path}: not a WAV file"
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", raw[pos + 8:pos + 24])
        elif cid == b"data":
            data = raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    _, channels, rate, _, _, bits = fmt
    assert bits == 32, f"{path}: expected 32-bit float output"
    values = struct.unpack("<%df" % (len(data) // 4), data)
    return rate, [values[i::channels] for i in range(channels)]


# ---- signals ------------------------------------------------------------------

def noise(n, seed, level=0.5):
    r = random.Random(seed)
    return [level * r.uniform(-1, 1) for _ in range(n)]


def signal(kind, fs, seconds=0.3):
    n = int(fs * seconds)
    if kind == "noise":
        return [noise(n, 1), noise(n, 2)]
    if kind == "sweep":  # 30 Hz to 18 kHz, the right channel a quarter cycle ahead
        k = math.log(18000 / 30) / (n / fs)
        ph = [2 * math.pi * 30 * (math.exp(k * i / fs) - 1) / k for i in range(n)]
        return [[0.7 * math.sin(p) for p in ph], [0.7 * math.sin(p + math.pi / 2) for p in ph]]
    if kind == "saw":  # loud, to drive the curves hard
        return [[1.8 * (2 * ((i * 110 / fs) % 1) - 1) for i in range(n)],
                [1.8 * (2 * ((i * 164.5 / fs) % 1) - 1) for i in range(n)]]
    if kind == "bursts":  # 40 ms on, 80 ms off: something for the follower
        r = random.Random(7)
        return [[(0.8 if (i / fs) % 0.12 < 0.04 else 0.02) * r.uniform(-1, 1) for i in range(n)] for _ in range(2)]
    if kind == "key":
        tone = [0.9 * (1 if (i / fs) % 0.25 < 0.06 else 0) * math.sin(2 * math.pi * 55 * i / fs) for i in range(n)]
        return [tone, tone]
    if kind == "mono":
        return [noise(n, 3)]
    raise ValueError(kind)


# ---- cases: name, signal, --set pairs (engine settings), extra arguments -------------
CIRCUITS = ["Clean", "Ladder", "Bite"]
TYPES = ["LP", "HP", "BP", "Notch", "Peak"]
SHAPES = range(7)

CASES = []
for c, circuit in enumerate(CIRCUITS):
    for t, kind in enumerate(TYPES):
        slope = (c + t) % 2
        CASES.append((f"{circuit} {kind} slope {slope}", ["noise", "sweep", "saw"][t % 3],
                      [f"circuit={c}", f"type={t}", f"slope={slope}", f"res={[35, 100, 0, 85, 60][t]}",
                       f"drive={[0, 40, 100, 15, 70][(t + c) % 5]}", f"shape={(c * 5 + t) % 7}",
                       f"rate={1 + t * 2}", "depth=2.5", "phase=90"], []))
for shape in SHAPES:
    CASES.append((f"LFO shape {shape}", "saw", [f"shape={shape}", "rate=6", "depth=3", "res=80"], []))
CASES += [
    ("synced 1/8 T, playing, tempo change", "sweep", ["sync=on", "div=6", "depth=3"],
     ["--bpm", "120", "--play", "--tempo-change", "0.15=90"]),
    ("synced 1/16 square at 240 BPM", "noise", ["sync=on", "div=7", "shape=4", "depth=2.5"],
     ["--bpm", "240", "--play"]),
    ("synced 1 bar S&H, transport jumps", "noise", ["sync=on", "div=2", "shape=5", "depth=4"],
     ["--bpm", "150", "--play", "--at", "7000:beat=16,bpm=120"]),
    ("synced 1/2 drift at the tempo setting", "saw", ["sync=on", "div=3", "shape=6", "tempo=200", "depth=3"], []),
    ("envelope on the key", "noise", ["key=on", "amount=4", "sens=6", "attack=1", "release=80", "depth=0.5"],
     ["--sidechain", "KEY"]),
    ("envelope on the input, downwards", "bursts", ["amount=-3", "sens=-6", "attack=20", "release=400", "depth=0"],
     []),
    ("mix 40 %, output +6 dB", "sweep", ["mix=40", "out=6", "res=90"], []),
    ("bypass on", "saw", ["bypass=on", "circuit=2", "drive=80"], []),
    ("mono input", "mono", ["res=80", "rate=4", "phase=90"], []),
    ("44.1 kHz Clean band-pass", "sweep", ["type=2", "res=95", "rate=3"], ["--fs", "44100"]),
    ("96 kHz Ladder with drive", "saw", ["circuit=1", "drive=70", "res=90", "freq=4000"], ["--fs", "96000"]),
]
for block in (1, 7, 77, 129, 4096):
    CASES.append((f"Bite, automated-free, blocks of {block}", "saw", ["circuit=2", "drive=60", "res=70"],
                  ["--block", str(block)]))


class RenderMatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="zarnet-cross-")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def render(self, command, env, inp, out, sets, extra):
        args = command + [inp, out, "--full", "--quiet"]
        for s in sets:
            args += ["--set", s]
        args += extra
        r = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, **env), timeout=600)
        self.assertEqual(r.returncode, 0, f"{' '.join(args)}: {r.stderr}")
        return read_wav(out)

    def test_every_case_renders_the_same_on_arm64_as_on_x86(self):
        for index, (name, kind, sets, extra) in enumerate(CASES):
            with self.subTest(name):
                extra = list(extra)
                fs = 48000
                if "--fs" in extra:
                    at = extra.index("--fs")
                    fs = int(extra[at + 1])
                    del extra[at:at + 2]
                if "--block" not in extra:
                    extra += ["--block", "128"]
                inp = os.path.join(self.dir.name, f"case{index}-in.wav")
                write_wav(inp, signal(kind, fs), fs)
                if "KEY" in extra:
                    key = os.path.join(self.dir.name, f"case{index}-key.wav")
                    write_wav(key, signal("key", fs), fs)
                    extra[extra.index("KEY")] = key
                x86 = self.render([X86], {"ZARNET_SIMD": "sse2"}, inp, inp + ".x86.wav", sets, extra)
                self.assertEqual(x86[0], fs)
                self.assertGreater(max(abs(v) for v in x86[1][0]), 1e-3, "the x86 render made sound")
                for level in ("neon", "portable"):
                    arm = self.render([QEMU, ARM], {"ZARNET_SIMD": level}, inp, inp + f".{level}.wav", sets, extra)
                    self.assertEqual(arm[0], fs)
                    self.assertEqual(len(arm[1]), len(x86[1]), "channels")
                    worst, where = 0.0, None
                    for ch, (a, b) in enumerate(zip(x86[1], arm[1])):
                        self.assertEqual(len(a), len(b), f"{level}: samples in channel {ch}")
                        for i, (u, v) in enumerate(zip(a, b)):
                            if not abs(u - v) <= worst:
                                worst, where = abs(u - v), f"channel {ch} sample {i}: x86 {u!r}, arm64 {v!r}"
                    self.assertLessEqual(worst, TOLERANCE, f"{name} at {level}: largest difference at {where}")
                    print(f"{name}, {level}: largest difference {worst:.3g}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
