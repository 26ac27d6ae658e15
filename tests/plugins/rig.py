"""Shared pieces of the plugin tests: test signals as WAV files, reading our
32-bit float WAV files back, the parameter values a plugin holds (from its
saved state), and runs of the renderer with exactly those values."""
import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ET

URI = "https://brenmoor.com/plugins/zarnet-lite"
LATENCY = 83

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _tables():
    """The plugin's parameter tables as the build writes them from its C++
    tables (zarnet-params): host parameters, engine settings, presets."""
    path = os.environ.get("ZARNET_PARAMS") or os.path.join(SOURCE, "build", "zarnet-params.json")
    if not os.path.isfile(path):
        raise SystemExit("FAIL: no parameter tables at %s (build the plugin first)" % path)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


TABLES = _tables()

# The host parameters, in host order: id -> (label, minimum, maximum, default).
PARAMETERS = {p["id"]: (p["name"], float(p["min"]), float(p["max"]), float(p["def"])) for p in TABLES["params"]}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def write_wav(path, channels, rate):
    """Writes 32-bit float WAV; channels is a list of equal-length lists."""
    frames = len(channels[0])
    data = struct.pack("<%df" % (frames * len(channels)),
                       *[channels[c][i] for i in range(frames) for c in range(len(channels))])
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
              + b"fmt " + struct.pack("<IHHIIHH", 16, 3, len(channels), int(rate), int(rate) * 4 * len(channels),
                                      4 * len(channels), 32)
              + b"data" + struct.pack("<I", len(data)))
    with open(path, "wb") as f:
        f.write(header + data)


def read_wav(path):
    """Reads a 32-bit float WAV file: (rate, [channel lists])."""
    with open(path, "rb") as f:
        b = f.read()
    check(b[:4] == b"RIFF" and b[8:12] == b"WAVE", path + " is not a WAV file")
    at, fmt, data = 12, None, None
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        body = b[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            data = body
        at += 8 + size + (size & 1)
    check(fmt is not None and data is not None and fmt[0] == 3 and fmt[5] == 32, path + " is not 32-bit float WAV")
    channels = fmt[1]
    values = struct.unpack("<%df" % (len(data) // 4), data)
    return fmt[2], [list(values[c::channels]) for c in range(channels)]


def test_signal(rate, seconds, seed=1):
    """Stereo: two tones (different per side) under noise, about -9 dBFS peak,
    and a click, so level, spectrum and timing all show."""
    rnd = random.Random(seed)
    n = int(rate * seconds)
    left = [0.2 * math.sin(2 * math.pi * 220 * i / rate) + rnd.uniform(-0.15, 0.15) for i in range(n)]
    right = [0.2 * math.sin(2 * math.pi * 1330 * i / rate) + rnd.uniform(-0.15, 0.15) for i in range(n)]
    left[n // 3] = right[n // 3] = 0.35
    return [left, right]


_B64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def _decode_block(text):
    """A block of bytes as JUCE writes it in text: "<size>.<6-bit digits>",
    the digits filling the bytes' bits from the lowest up."""
    size, _, digits = text.partition(".")
    size = int(size)
    out = bytearray(size)
    bit = 0
    for ch in digits:
        v = _B64.index(ch)
        for k in range(6):
            if bit < size * 8 and (v >> k) & 1:
                out[bit // 8] |= 1 << (bit % 8)
            bit += 1
    return bytes(out)


def state_xml_from_blob(blob):
    """The XML inside the plugin's state blob ("VC2!", length, text, 0)."""
    check(len(blob) > 9 and blob[:4] == b"VC2!", "the plugin's state is not an XML blob")
    length = struct.unpack("<I", blob[4:8])[0]
    return ET.fromstring(blob[8:8 + length].rstrip(b"\0").decode("utf-8"))


def state_xml_from_lv2(turtle):
    """The plugin's state XML from an LV2 state saved by our host."""
    m = re.search(r'StateString>\s+"([^"]+)"', turtle)
    check(m, "the LV2 state carries no plugin state:\n" + turtle[:500])
    return state_xml_from_blob(_decode_block(m.group(1)))


def held_values(root):
    """The plain parameter values a state holds, exactly as stored."""
    check(root.tag == "BMPLUGIN", "state root is " + root.tag)
    return {p.attrib["id"]: float(p.attrib["value"]) for p in root.iter("PARAM")}


def check_held(held, wanted):
    """The values the plugin holds are the ones sent, up to the host's float
    round trip through 0..1 positions."""
    for key, want in wanted.items():
        check(key in held, "the plugin holds no value for " + key)
        check(abs(held[key] - want) <= 1e-6 * max(1.0, abs(want)),
              "%s: sent %r, the plugin holds %r" % (key, want, held[key]))


def render(renderer, inp, out, values, block, bpm=None, play=False):
    """zarnet-render with exactly these plain values (as the float they are)."""
    args = [renderer, inp, out, "--quiet", "--block", str(block)]
    for key, value in sorted(values.items()):
        args += ["--set", "%s=%.17g" % (key, value)]
    if bpm is not None:
        args += ["--bpm", repr(bpm)]
    if play:
        args.append("--play")
    r = subprocess.run(args, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, "the renderer failed: " + r.stderr)
    return read_wav(out)[1]


def largest_difference(a, b):
    check(len(a) == len(b), "%d channels against %d" % (len(a), len(b)))
    worst = 0.0
    for x, y in zip(a, b):
        check(len(x) == len(y), "%d samples against %d" % (len(x), len(y)))
        for p, q in zip(x, y):
            if not (math.isfinite(p) and math.isfinite(q)):
                return math.inf
            worst = max(worst, abs(p - q))
    return worst


def peak(channels):
    return max(abs(v) for c in channels for v in c)


# The display the plugin is given where it runs without a window. Its
# framework opens an X connection all the same, and without DISPLAY it tries
# ":0.0", where another test's private X server may be running and may end in
# the middle, taking the plugin down with it. No X server is ever here.
NO_X_SERVER = ":65000"


def lv2_env(bundle_parent):
    env = dict(os.environ)
    # Our bundle first, then the system's (its vocabularies give the classes).
    env["LV2_PATH"] = bundle_parent + ":/usr/lib/lv2"
    env["DISPLAY"] = NO_X_SERVER
    return env


def run_in_tmp(prefix, body, failures=(Failure,), skips=()):
    """A test's main part, run in a temporary folder of its own: prints PASS
    and returns 0, prints why it was skipped and returns 77 (one of `skips`:
    a server the test needs could not start), or prints why it failed and
    returns 1. The folder goes either way."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        body(tmp)
        print("PASS")
        return 0
    except skips as e:
        print("SKIPPED: " + str(e))
        return 77
    except failures as e:
        print("FAIL: " + str(e))
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
