#!/usr/bin/env python3
"""zarnet-render used as a user would: good runs and every error path."""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

RENDER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/zarnet-render"


def write_wav(path, channels, rate=48000, frames=4800, fmt="float", seed=1):
    rnd = random.Random(seed)
    data = [[rnd.uniform(-0.5, 0.5) for _ in range(channels)] for _ in range(frames)]
    if fmt == "float":
        payload = b"".join(struct.pack("<%df" % channels, *f) for f in data)
        tag, bits = 3, 32
    else:
        payload = b"".join(struct.pack("<%dh" % channels, *[int(v * 32767) for v in f]) for f in data)
        tag, bits = 1, 16
    block = channels * bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, tag, channels, rate, rate * block, block, bits)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)
    return data


def read_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", "not a WAV file"
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:  # extensible: the sub-format decides
        tag = struct.unpack("<H", body[:0] or raw[raw.index(b"fmt ") + 8 + 24:raw.index(b"fmt ") + 8 + 26])[0]
    assert bits == 32, "expected 32-bit float output"
    n = len(data) // 4
    values = struct.unpack("<%df" % n, data)
    return rate, channels, [values[i::channels] for i in range(channels)]


class RenderCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def run_render(self, *args):
        return subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=120)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def test_info_gives_the_latency_and_a_tail_that_follows_the_settings(self):
        write_wav(self.path("in.wav"), 2)

        def info(*sets):
            args = [self.path("in.wav"), self.path("out.wav"), "--info"]
            for s in sets:
                args += ["--set", s]
            r = self.run_render(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = dict(line.split(" ", 1) for line in r.stdout.splitlines())
            self.assertEqual(lines["latency"], "83")
            return float(lines["tail"])

        plain = info()
        # A sharper resonance rings longer; a lower cutoff rings longer.
        self.assertGreater(info("res=100"), plain)
        self.assertGreater(info("freq=100"), plain)
        self.assertGreater(plain, 83 / 48000)

    def test_mix_zero_aligned_gives_the_input_times_the_output_gain(self):
        src = write_wav(self.path("in.wav"), 2)
        r = self.run_render(self.path("in.wav"), self.path("out.wav"), "--set", "mix=0", "--align", "--report")
        self.assertEqual(r.returncode, 0, r.stderr)
        rate, channels, out = read_wav(self.path("out.wav"))
        self.assertEqual((rate, channels, len(out[0])), (48000, 2, 4800))
        gain = 10 ** (-3 / 20)
        for i in range(0, 4800, 37):
            self.assertAlmostEqual(out[0][i], src[i][0] * gain, places=6)
            self.assertAlmostEqual(out[1][i], src[i][1] * gain, places=6)
        self.assertIn('"latency": 83', r.stdout)

    def test_unaligned_output_is_late_by_the_engine_delay(self):
        src = write_wav(self.path("in.wav"), 1, fmt="int16")
        r = self.run_render(self.path("in.wav"), self.path("out.wav"), "--set", "mix=0", "--block", "77")
        self.assertEqual(r.returncode, 0, r.stderr)
        _, channels, out = read_wav(self.path("out.wav"))
        self.assertEqual(channels, 1)
        self.assertEqual(out[0][:83], tuple([0.0] * 83))
        self.assertAlmostEqual(out[0][83 + 100], int(src[100][0] * 32767) / 32768 * 10 ** (-3 / 20), places=5)

    def test_settings_change_the_sound(self):
        write_wav(self.path("in.wav"), 2)
        a = self.run_render(self.path("in.wav"), self.path("a.wav"), "--set", "freq=2k", "--set", "div=1/8")
        b = self.run_render(self.path("in.wav"), self.path("b.wav"), "--full", "--set", "circuit=Ladder",
                            "--set", "drive=60", "--bpm", "90", "--play")
        self.assertEqual(a.returncode, 0, a.stderr)
        self.assertEqual(b.returncode, 0, b.stderr)
        self.assertNotEqual(read_wav(self.path("a.wav"))[2], read_wav(self.path("b.wav"))[2])

    def test_bad_input_gets_one_clear_message_and_no_output(self):
        write_wav(self.path("in.wav"), 2)
        write_wav(self.path("quad.wav"), 4)
        with open(self.path("junk.wav"), "wb") as f:
            f.write(b"this is not audio at all" * 10)
        cases = [
            ((self.path("missing.wav"), self.path("o.wav")), "cannot find"),
            ((self.path("junk.wav"), self.path("o.wav")), "cannot read"),
            ((self.path("quad.wav"), self.path("o.wav")), "4 channels"),
            ((self.path("in.wav"), self.path("o.wav"), "--set", "wobble=3"), "unknown parameter"),
            ((self.path("in.wav"), self.path("o.wav"), "--set", "freq=loud"), "cannot read \"loud\""),
            ((self.path("in.wav"), self.path("o.wav"), "--set", "div=1/5"), "choices"),
            ((self.path("in.wav"), self.path("o.wav"), "--full", "--set", "circuit=Tube"), "choices"),
            ((self.path("in.wav"), self.path("o.wav"), "--block", "0"), "--block"),
            ((self.path("in.wav"), self.path("o.wav"), "--bpm", "fast"), "--bpm"),
            ((self.path("in.wav"), self.path("o.wav"), "--at", "1200"), "--at wants"),
            ((self.path("in.wav"), self.path("o.wav"), "--at", "1200:speed=2"), "--at wants"),
            ((self.path("in.wav"), self.path("o.wav"), "--at", "-5:play=1"), "--at wants"),
            ((self.path("in.wav"), self.path("o.wav"), "--at", "10:bpm=0"), "--at wants"),
            ((self.path("in.wav"), self.path("o.wav"), "--metre", "5/3"), "--metre wants"),
            ((self.path("in.wav"), self.path("nofolder/o.wav")), "does not exist"),
            ((self.path("in.wav"),), "INPUT and an OUTPUT"),
            ((self.path("in.wav"), self.path("o.wav"), "--frobnicate"), "unknown option"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_render(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1)
                self.assertFalse(os.path.exists(self.path("o.wav")))
                leftovers = [f for f in os.listdir(self.tmp) if f.endswith(".partial")]
                self.assertEqual(leftovers, [])

    def test_a_transport_change_applies_from_its_own_sample(self):
        write_wav(self.path("in.wav"), 2, frames=48000)
        base = [self.path("in.wav"), None, "--bpm", "120", "--play", "--block", "512"]

        def render(name, *extra):
            args = list(base)
            args[1] = self.path(name)
            r = self.run_render(*args, *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            return read_wav(self.path(name))[2]

        plain = render("plain.wav")
        # Half a second in at 120 BPM the song is at beat 1 anyway: a relocation
        # there (inside a block) changes nothing that can be heard.
        same = render("same.wav", "--at", "24000:beat=1")
        # A real jump changes everything after its sample and nothing before.
        jump = render("jump.wav", "--at", "24000:beat=3.5")
        for c in range(2):
            self.assertLess(max(abs(a - b) for a, b in zip(plain[c], same[c])), 1e-6)
            self.assertEqual(plain[c][:24000], jump[c][:24000])
            self.assertGreater(max(abs(a - b) for a, b in zip(plain[c][24000:], jump[c][24000:])), 1e-3)

    def test_demo_renders_and_says_where(self):
        r = self.run_render("--demo", self.path("demo.wav"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(self.path("demo.wav"), r.stdout)
        rate, channels, out = read_wav(self.path("demo.wav"))
        self.assertEqual((rate, channels), (48000, 2))
        level = math.sqrt(sum(v * v for v in out[0]) / len(out[0]))
        self.assertGreater(level, 0.01)
        self.assertTrue(all(math.isfinite(v) for v in out[0]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
