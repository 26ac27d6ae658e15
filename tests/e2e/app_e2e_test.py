#!/usr/bin/env python3
"""The desktop application end to end, as a user runs it.

A JACK server (dummy backend) and an X server of the test's own, a private
home folder with a seeded settings file (input unmuted, a saved plugin state
with known values, the JACK device chosen), the real application binary, and
a JACK client of our own that plays a known signal into the application and
records what comes out. Each run ends the way a user ends the program (the
window's close button, or a SIGTERM as a session logout sends) and then
checks what the application saved.

Exit code 77 (a skip for ctest) only when no X server or JACK server can be
started here; every other problem is a failure.

usage: app_e2e_test.py <application> <jack-probe> <settings-tool>
"""
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import session  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77
RATE = 48000
PERIOD = 512
LATENCY = 83                       # the engine's fixed delay
OUT_GAIN = 10 ** (-3 / 20)         # the Lite's fixed output level
CLIENT = "Velmora Zarnet Lite"     # the application's JACK client name
SETTINGS_NAME = "Velmora Zarnet Lite.settings"


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session(session.Session):
    """Every process the test starts, ended by its own id when the test ends."""

    def __init__(self, tmp):
        super().__init__(tmp, "zarnet-e2e-%d" % os.getpid())


def start_x(s):
    if not shutil.which("Xvfb"):
        raise Skip("Xvfb is not installed")
    why = xvfb.start(s)
    if why is not None:
        raise Skip("no X server could be started here: " + why)


def jack_ports(s):
    r = subprocess.run(["jack_lsp"], env=s.env, capture_output=True, text=True, timeout=10)
    return r.stdout.split("\n") if r.returncode == 0 else None


def start_jack(s):
    if not shutil.which("jackd") or not shutil.which("jack_lsp"):
        raise Skip("jackd is not installed")
    # Synchronous mode: every cycle waits for the whole graph, so a busy
    # machine slows the test down instead of dropping audio.
    jackd = s.start("jackd", ["jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD),
                              "-C", "2", "-P", "2"])
    deadline = time.time() + 15
    while time.time() < deadline:
        if jackd.poll() is not None:
            break
        ports = jack_ports(s)
        if ports and "system:playback_1" in ports:
            return
        time.sleep(0.2)
    raise Skip("no JACK server could be started here: " + s.log("jackd")[-300:])


def settings_file(s):
    return os.path.join(s.home, ".config", SETTINGS_NAME)


def launch(s, app):
    p = s.start("app", [app])
    deadline = time.time() + 30
    while time.time() < deadline:
        check(p.poll() is None, "the application ended at start (code %s):\n%s" % (p.returncode, s.log("app")))
        ports = jack_ports(s) or []
        if CLIENT + ":out_2" in ports and CLIENT + ":in_2" in ports:
            return p
        time.sleep(0.2)
    raise Failure("the application never opened its JACK ports:\n" + s.log("app"))


def play(s, probe, signal_in):
    play_path = os.path.join(s.tmp, "play.f32")
    rec_path = os.path.join(s.tmp, "record.f32")
    with open(play_path, "wb") as f:
        f.write(struct.pack("<%df" % len(signal_in), *signal_in))
    r = subprocess.run([probe, CLIENT, play_path, rec_path], env=s.env, capture_output=True, text=True,
                       timeout=len(signal_in) / RATE + 30)
    check(r.returncode == 0, "the JACK probe failed: " + r.stderr)
    check(int(r.stdout.strip()) == RATE, "the JACK server runs at %s Hz" % r.stdout.strip())
    with open(rec_path, "rb") as f:
        raw = f.read()
    values = struct.unpack("<%df" % (len(raw) // 4), raw)
    return list(values[0::2]), list(values[1::2])


def window_id(s):
    r = subprocess.run(["xdotool", "search", "--name", "^" + CLIENT + "$"], env=s.env,
                       capture_output=True, text=True, timeout=10)
    ids = r.stdout.split()
    check(ids, "the application's window is not on the screen")
    return ids[0]


def close_window(s, app):
    """Clicks the window's close button (top right of the title bar)."""
    check(shutil.which("xdotool"), "xdotool is needed to close the window (make deps installs it)")
    wid = window_id(s)
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=s.env,
                       capture_output=True, text=True, timeout=10)
    geometry = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    width = int(geometry["WIDTH"])
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(width - 12), "12", "click", "1"],
                   env=s.env, timeout=10, check=True)
    wait_for_exit(s, app, "closing the window")


def wait_for_exit(s, app, how):
    try:
        code = app.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("the application did not quit after " + how)
    check(code == 0, "the application quit with code %d after %s:\n%s" % (code, how, s.log("app")))


def seed(s, tool, values, ui):
    args = [tool, "seed", settings_file(s)] + ["%s=%s" % kv for kv in values.items()] + ["ui=" + ui]
    r = subprocess.run(args, env=s.env, capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, "seeding the settings failed: " + r.stderr)


def saved_state(s, tool):
    r = subprocess.run([tool, "show", settings_file(s)], env=s.env, capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, "the settings file holds no plugin state: " + r.stderr)
    return ET.fromstring(r.stdout)


def check_saved(s, tool, values, ui):
    root = saved_state(s, tool)
    check(root.tag == "BMPLUGIN", "saved state root is " + root.tag)
    # The seeded state had no engine text; only a fresh save writes one.
    check("eng" in root.attrib, "the plugin state was not saved again when the application quit")
    check(root.attrib.get("ui") == ui, "page text %r came back as %r" % (ui, root.attrib.get("ui")))
    stored = {p.attrib["id"]: float(p.attrib["value"]) for p in root.iter("PARAM")}
    for key, want in values.items():
        check(key in stored, "no saved value for " + key)
        check(abs(stored[key] - want) <= 1e-3 * max(1.0, abs(want)),
              "%s saved as %s, seeded %s" % (key, stored[key], want))
    props = {v.attrib["name"]: v.attrib.get("val") for v in ET.parse(settings_file(s)).getroot().iter("VALUE")}
    check(props.get("shouldMuteInput") == "0", "the input came back muted")
    return props


def amplitude_at(y, hz, start, length):
    c = q = 0.0
    w = 2 * math.pi * hz / RATE
    for i in range(start, start + length):
        c += y[i] * math.cos(w * i)
        q += y[i] * math.sin(w * i)
    return 2 * math.hypot(c, q) / length


def run_mix_zero(s, app, probe, tool):
    """Mix 0: the output is the input, delayed by the engine and JACK, at the output level."""
    values = {"freq": 1500, "res": 20, "depth": 1, "div": 5, "mix": 0, "bypass": 0}
    seed(s, tool, values, "e2e-one")
    appp = launch(s, app)

    rnd = random.Random(5)
    click_at = int(0.3 * RATE)
    noise_from = click_at + int(0.2 * RATE)
    signal_in = [0.0] * (noise_from + int(0.5 * RATE))
    signal_in[click_at] = 0.9
    for i in range(noise_from, len(signal_in)):
        signal_in[i] = rnd.uniform(-0.3, 0.3)
    left, right = play(s, probe, signal_in)

    window = left[click_at:click_at + 8 * PERIOD + LATENCY]
    delay = max(range(len(window)), key=lambda i: abs(window[i]))
    check(abs(window[delay]) > 0.5, "the click never came out (largest %.3g)" % abs(window[delay]))
    check(delay >= LATENCY and (delay - LATENCY) % PERIOD == 0,
          "delay %d is not the engine's %d plus whole JACK periods" % (delay, LATENCY))
    worst = 0.0
    for i in range(noise_from, len(signal_in) - delay):
        want = OUT_GAIN * signal_in[i]
        worst = max(worst, abs(left[i + delay] - want), abs(right[i + delay] - want))
    check(worst < 1e-3, "mix 0 output differs from the delayed input by up to %.3g" % worst)
    print("mix 0: output = input x %.4f, delayed %d samples (83 + %d x %d); largest difference %.2g"
          % (OUT_GAIN, delay, (delay - LATENCY) // PERIOD, PERIOD, worst))

    close_window(s, appp)
    props = check_saved(s, tool, values, "e2e-one")
    check("windowX" in props, "closing the window did not write the settings file")


def run_defaults(s, app, probe, tool):
    """Default settings: a tone far above the cutoff is cut, one below it passes."""
    values = {"freq": 900, "res": 35, "depth": 2, "div": 4, "mix": 100, "bypass": 0}
    seed(s, tool, values, "e2e-two")
    appp = launch(s, app)

    low, high, amp = 100.0, 8000.0, 0.25
    n = int(1.6 * RATE)
    signal_in = [amp * (math.sin(2 * math.pi * low * i / RATE) + math.sin(2 * math.pi * high * i / RATE))
                 for i in range(n)]
    left, right = play(s, probe, signal_in)

    start, length = int(0.5 * RATE), RATE
    for name, y in (("left", left), ("right", right)):
        gain_low = 20 * math.log10(max(amplitude_at(y, low, start, length), 1e-12) / amp)
        gain_high = 20 * math.log10(max(amplitude_at(y, high, start, length), 1e-12) / amp)
        print("defaults, %s: %g Hz at %.1f dB, %g Hz at %.1f dB" % (name, low, gain_low, high, gain_high))
        check(-9.0 < gain_low < 3.0, "%s: the low tone should pass, got %.1f dB" % (name, gain_low))
        check(gain_high < -30.0, "%s: the high tone should be cut, got %.1f dB" % (name, gain_high))

    # A session logout sends SIGTERM: the application quits as from the window.
    appp.send_signal(signal.SIGTERM)
    wait_for_exit(s, appp, "SIGTERM")
    check_saved(s, tool, values, "e2e-two")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    app, probe, tool = (os.path.abspath(a) for a in sys.argv[1:])
    tmp = tempfile.mkdtemp(prefix="zarnet-e2e-")
    s = Session(tmp)
    try:
        start_x(s)
        start_jack(s)
        run_mix_zero(s, app, probe, tool)
        run_defaults(s, app, probe, tool)
        print("PASS")
        return 0
    except Skip as e:
        print("SKIPPED: " + str(e))
        return SKIP
    except Failure as e:
        print("FAIL: " + str(e))
        return 1
    finally:
        s.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
