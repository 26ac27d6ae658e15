#!/usr/bin/env python3
"""The LV2 plugin in jalv, a host we did not write, on a JACK server of the
test's own (dummy backend).

jalv loads the bundle and a state folder with the chosen values (saved by our
LV2 host: the values travel as a session's saved state does, since jalv's
console cannot address LV2 parameters that are not ports); our JACK probe
plays a known signal into it and records what comes out, in step with what
it played, while it runs the song as a DAW would: it is JACK's timebase
master at a steady tempo and starts the transport half a second before it
plays. jalv tells the plugin of the transport only when it changes (it
starts rolling at the song's start); the plugin keeps count from there.

The recording equals zarnet-render's output for the values the plugin holds
and the same song position, with the LFO running, to within 1e-6: the
renderer plays from the transport's start through silence up to the frame at
which the signal reached jalv (the probe's first frame, or whole JACK periods
later when jalv runs in a later cycle than the probe), and the recording is
compared shifted by whole periods.

Exit code 77 (a skip for ctest) only when no JACK server can start here.

usage: jalv_test.py <jack-probe> <zarnet-lv2-run> <zarnet-render> <bundle.lv2>
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import rig  # noqa: E402
from rig import check  # noqa: E402
import app_e2e_test as e2e  # noqa: E402  (its JACK server and process handling)

RATE = e2e.RATE
PERIOD = e2e.PERIOD
CLIENT = "zarnet-jalv"
TOLERANCE = 1e-6

TEMPO = 96.0
CASES = [
    {"freq": 2000, "res": 70, "depth": 2, "mix": 100, "div": 4},
    {"freq": 500, "res": 95, "depth": 3, "mix": 60, "div": 2},
]


def signal():
    rnd = random.Random(11)
    n = int(1.2 * RATE)
    s = [0.0] * n
    s[int(0.05 * RATE)] = 0.8
    for i in range(int(0.2 * RATE), n):
        s[i] = 0.15 * ((i * 0.0457) % 2.0 - 1.0) + rnd.uniform(-0.12, 0.12)  # saw-ish tone under noise
    return s


def start_jalv(s, bundle, state_folder):
    args = ["jalv", "-x", "-n", CLIENT, "-l", state_folder, rig.URI]
    s.env["LV2_PATH"] = os.path.dirname(bundle) + ":/usr/lib/lv2"
    p = s.start("jalv", args, stdin=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline:
        check(p.poll() is None, "jalv ended at start (code %s):\n%s" % (p.returncode, s.log("jalv")))
        ports = e2e.jack_ports(s) or []
        if CLIENT + ":audio_out_2" in ports and CLIENT + ":audio_in_2" in ports:
            return p
        time.sleep(0.2)
    raise rig.Failure("jalv never opened its JACK ports:\n" + s.log("jalv"))


def stop_jalv(s, p):
    """Ends jalv as a user does: its console reaches the end of its input."""
    p.stdin.close()
    try:
        code = p.wait(15)
    except subprocess.TimeoutExpired:
        raise rig.Failure("jalv did not quit when its input ended")
    check(code == 0, "jalv quit with code %d:\n%s" % (code, s.log("jalv")))
    log = s.log("jalv")
    check("warning" not in log.lower() and "error" not in log.lower(), "jalv complained:\n" + log)


def play(s, probe, signal_in):
    play_path = os.path.join(s.tmp, "play.f32")
    rec_path = os.path.join(s.tmp, "record.f32")
    with open(play_path, "wb") as f:
        f.write(struct.pack("<%df" % len(signal_in), *signal_in))
    r = subprocess.run([probe, CLIENT, play_path, rec_path, "audio_in_", "audio_out_", repr(TEMPO)], env=s.env,
                       capture_output=True, text=True, timeout=len(signal_in) / RATE + 30)
    check(r.returncode == 0, "the JACK probe failed: " + r.stderr)
    said = r.stdout.split()
    check(len(said) == 2 and int(said[0]) == RATE, "the JACK probe says " + r.stdout)
    first_frame = int(said[1])
    check(first_frame > 0 and first_frame % PERIOD == 0, "the signal started at transport frame %d" % first_frame)
    with open(rec_path, "rb") as f:
        raw = f.read()
    values = struct.unpack("<%df" % (len(raw) // 4), raw)
    return [list(values[0::2]), list(values[1::2])], first_frame


def save_state(tool, bundle, values, tmp):
    """Our host sets the values (one patch:Set each, as a DAW sends them) and
    saves the plugin's state as a folder; returns the folder and the values
    the plugin holds."""
    inp, out, state = (os.path.join(tmp, n) for n in ("probe-in.wav", "probe-out.wav", "probe.ttl"))
    folder = os.path.join(tmp, "state-%d" % len(os.listdir(tmp)))
    rig.write_wav(inp, [[0.0] * PERIOD, [0.0] * PERIOD], RATE)
    args = [tool, rig.URI, inp, out, "--state-out", state, "--state-folder", folder]
    for key, value in sorted(values.items()):
        args += ["--set", "%s=%r" % (key, float(value))]
    r = subprocess.run(args, env=rig.lv2_env(os.path.dirname(bundle)), capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "our LV2 host failed: " + r.stderr)
    with open(state) as f:
        return folder, rig.held_values(rig.state_xml_from_lv2(f.read()))


def run_case(s, probe, tool, renderer, bundle, values, signal_in):
    folder, held = save_state(tool, bundle, values, s.tmp)
    rig.check_held(held, values)
    jalv = start_jalv(s, bundle, folder)
    recorded, first_frame = play(s, probe, signal_in)
    stop_jalv(s, jalv)

    # jalv hears the probe in the same JACK cycle or a later one (late), and
    # its output reaches the recording then or later still (periods).
    best = None
    for late in range(0, 6):
        start = first_frame + late * PERIOD
        padded = os.path.join(s.tmp, "padded.wav")
        mono = [0.0] * start + signal_in
        rig.write_wav(padded, [mono, mono], RATE)
        reference = rig.render(renderer, padded, os.path.join(s.tmp, "ref.wav"), held, PERIOD, TEMPO, True)
        reference = [c[start:] for c in reference]
        for periods in range(late, 6):
            shift = periods * PERIOD
            n = len(signal_in) - shift
            got = [c[shift:shift + n] for c in recorded]
            want = [c[:n] for c in reference]
            worst = rig.largest_difference(got, want)
            if best is None or worst < best[1]:
                best = (periods, worst)
    periods, worst = best
    check(worst <= TOLERANCE, "%s: jalv's output differs from the renderer's by %.3g at best (shift of %d periods)"
          % (values, worst, periods))
    check(rig.peak(recorded) > 0.05, "%s: jalv's output is silent" % values)
    print("jalv %s: equal to the renderer within %.2g, %d JACK period(s) later" % (values, worst, periods))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    probe, tool, renderer, bundle = (os.path.abspath(a) for a in sys.argv[1:])
    if not shutil.which("jalv"):
        print("FAIL: jalv is missing (make deps installs it)")
        return 1

    def body(tmp):
        s = e2e.Session(tmp)
        try:
            e2e.start_jack(s)
            signal_in = signal()
            for values in CASES:
                run_case(s, probe, tool, renderer, bundle, values, signal_in)
        finally:
            s.close()

    return rig.run_in_tmp("zarnet-jalv-", body, (rig.Failure, e2e.Failure), skips=(e2e.Skip,))


if __name__ == "__main__":
    sys.exit(main())
