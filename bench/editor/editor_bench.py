#!/usr/bin/env python3
"""What the open editor costs: CPU and memory of every process behind it and
the frames its page paints, in five situations, for the desktop application,
for the VST3 in a host on JUCE's plugin hosting, and for the same page in
headless Chromium, all in one run.

Each target runs on a private X server (and, for the application, a private
JACK server with the dummy backend) with a seeded settings file. After a
warm-up, over --seconds (10) of wall-clock time it reads the CPU time of each
process from /proc (user + system, all threads), the page's own count of
drawn frames through the web view helper's diagnostics socket
(ZARNET_WEBVIEW_PROBE), which runs JavaScript in the page, and at the end
the proportional set size (PSS) of each process.

  (a) defaults, the LFO moving the scene, no audio input
  (b) audio playing through it (meters moving)
  (c) the scene at rest: Depth 0 and no audio running (the JACK server or
      the host's audio thread stands, so the live values go stale); only the
      ambient motion is left
  (r) the same with reduced motion asked for, as a desktop does it: GTK's
      gtk-enable-animations off in the user's settings.ini (a second start)
  (d) the window minimised (as a window manager does it: WM_STATE Iconic,
      unmapped), so the web view is told it is not showing

CPU figures are per cent of one core, memory in MB. The machine may be
shared: compare the figures of one run with each other, and repeat a run
before trusting one.

usage: editor_bench.py --app APP --settings-tool T --jack-probe P --xwin X
                       [--vst3-host H --vst3 BUNDLE] [--web-dir DIR]
                       [--seconds 10] [--warmup 4] [--targets app,vst3,chromium]
"""
import argparse
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import random

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import session  # noqa: E402
import xvfb  # noqa: E402

CLIENT = "Velmora Zarnet Lite"
SETTINGS_NAME = "Velmora Zarnet Lite.settings"
HOST_WINDOW = "Zarnet editor bench host"
TICKS = os.sysconf("SC_CLK_TCK")
SITUATIONS = [
    ("a", "scene moving (LFO), no input"),
    ("b", "audio playing, meters moving"),
    ("c", "at rest: Depth 0, no audio"),
    ("r", "at rest, reduced motion"),
    ("d", "window minimised"),
]
ROLES = ["app", "helper", "web", "network", "other"]


class BenchError(Exception):
    pass


class Session(session.Session):
    """Every process a target starts, ended by its own id afterwards; the web
    view's helper reports its frames into probe_dir."""

    def __init__(self, name):
        super().__init__(tempfile.mkdtemp(prefix="zarnet-bench-%s-" % name), "zarnet-bench-%d" % os.getpid())
        self.probe_dir = os.path.join(self.tmp, "probe")
        os.makedirs(self.probe_dir)
        self.env["ZARNET_WEBVIEW_PROBE"] = self.probe_dir
        self.env.pop("WAYLAND_DISPLAY", None)

    def close(self):
        super().close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def start_x(s):
    why = xvfb.start(s)
    if why is not None:
        raise BenchError("no X server: " + why)
    # The atoms a window manager brings along, so that programs started now
    # find them as they would on a desktop (the framework looks them up once).
    for prop, fmt, value in (("WM_STATE", "32c", "0"), ("_NET_WM_STATE", "32a", "_NET_WM_STATE_HIDDEN")):
        subprocess.run(["xprop", "-root", "-f", prop, fmt, "-set", prop, value], env=s.env, timeout=10,
                       capture_output=True)
        subprocess.run(["xprop", "-root", "-remove", prop], env=s.env, timeout=10, capture_output=True)


def jack_ports(s):
    r = subprocess.run(["jack_lsp"], env=s.env, capture_output=True, text=True, timeout=10)
    return r.stdout.split("\n") if r.returncode == 0 else []


def start_jack(s):
    jackd = s.start("jackd", ["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512", "-C", "2", "-P", "2"])
    deadline = time.time() + 15
    while time.time() < deadline and jackd.poll() is None:
        if "system:playback_1" in jack_ports(s):
            return jackd
        time.sleep(0.2)
    raise BenchError("no JACK server: " + s.log("jackd"))


# ---- processes ---------------------------------------------------------------

def proc_table():
    """pid -> (ppid, comm, ticks of user + system time)"""
    table = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                text = f.read()
        except OSError:
            continue
        close = text.rfind(")")
        comm = text[text.find("(") + 1:close]
        fields = text[close + 2:].split()
        table[int(d)] = (int(fields[1]), comm, int(fields[11]) + int(fields[12]))
    return table


def pss_mb(pid):
    """(proportional set size of one process, the part of it that is the JACK
    server's shared buffers) in MB; (0, 0) when it is gone"""
    total = jack = 0
    name = ""
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split(None, 1)[0]
                if not head.endswith(":"):
                    parts = line.split()
                    name = parts[5] if len(parts) > 5 else ""
                elif head == "Pss:":
                    kb = int(line.split()[1])
                    total += kb
                    if name.startswith("/dev/shm/jack"):
                        jack += kb
    except OSError:
        pass
    return total / 1024.0, jack / 1024.0


def role_of(comm, pid, root):
    if pid == root:
        return "app"
    if comm.startswith("zarnet-webview"):
        return "helper"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def tree_ticks(root):
    """ticks by pid, and role by pid, for root and all its descendants"""
    table = proc_table()
    kids = {}
    for pid, (ppid, _, _) in table.items():
        kids.setdefault(ppid, []).append(pid)
    out, roles, todo = {}, {}, [root]
    while todo:
        pid = todo.pop()
        if pid not in table:
            continue
        out[pid] = table[pid][2]
        roles[pid] = role_of(table[pid][1], pid, root)
        todo.extend(kids.get(pid, []))
    return out, roles


# ---- the page, through the helper's diagnostics socket -------------------------------

def probe_socket(s, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = glob.glob(os.path.join(s.probe_dir, "zarnet-webview-*.sock"))
        if found:
            return found[0]
        time.sleep(0.2)
    raise BenchError("the web view helper never opened its diagnostics socket")


def evaluate(path, script, timeout=10):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(timeout)
        c.connect(path)
        c.sendall(script.replace("\n", " ").encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    answer = json.loads(data.decode() or "{}")
    if not answer.get("ok"):
        raise BenchError("script failed: %s (%s)" % (script, answer.get("error")))
    return answer.get("value")


FRAMES = "window.ZarnetLite ? window.ZarnetLite.view().frames : null"


def wait_for_page(path, timeout=40):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if isinstance(evaluate(path, FRAMES), int):
                return
        except (BenchError, OSError, ValueError):
            pass
        time.sleep(0.3)
    raise BenchError("the page never started drawing")


def measure(root, probe, seconds):
    before, _ = tree_ticks(root)
    f0 = evaluate(probe, FRAMES)
    t0 = time.monotonic()
    time.sleep(seconds)
    after, roles = tree_ticks(root)
    f1 = evaluate(probe, FRAMES)
    elapsed = time.monotonic() - t0
    cpu = {r: 0.0 for r in ROLES}
    for pid, ticks in after.items():
        cpu[roles[pid]] += (ticks - before.get(pid, 0)) / TICKS / elapsed * 100.0
    cpu["sum"] = sum(cpu[r] for r in ROLES)
    cpu["fps"] = (f1 - f0) / elapsed
    # The JACK server's buffers are mapped into every client: they are the
    # audio server's memory, there with the editor closed too, and counted apart.
    cpu["pss"] = {r: 0.0 for r in ROLES}
    cpu["jack"] = 0.0
    for pid in after:
        total, jack = pss_mb(pid)
        cpu["pss"][roles[pid]] += total - jack
        cpu["jack"] += jack
    return cpu


# ---- window of a target -------------------------------------------------------

def window_id(s, name, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--name", "^" + name + "$"], env=s.env,
                           capture_output=True, text=True, timeout=10)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.3)
    raise BenchError("no window named " + name)


def xwin(s, tool, command, wid):
    subprocess.run([tool, command, wid], env=s.env, check=True, timeout=10)


def ask_reduced_motion(s):
    """What a desktop's "reduce animation" setting leaves for GTK programs
    (the web view's helper among them), before anything starts."""
    folder = os.path.join(s.home, ".config", "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def check_reduced(probe):
    if evaluate(probe, "matchMedia('(prefers-reduced-motion: reduce)').matches") is not True:
        raise BenchError("the web view did not take the desktop's reduced motion")


def noise_file(path, seconds):
    rng = random.Random(11)
    low = 0.0
    with open(path, "wb") as f:
        for _ in range(int(seconds * 48000)):
            low = 0.9 * low + 0.1 * (rng.random() - 0.5)
            f.write(struct.pack("<f", 2.0 * low))


# ---- targets --------------------------------------------------------------------

def start_app(a, s, reduced):
    start_x(s)
    jackd = start_jack(s)
    settings = os.path.join(s.home, ".config", SETTINGS_NAME)
    subprocess.run([a.settings_tool, "seed", settings], env=s.env, check=True, timeout=30,
                   capture_output=True)
    if reduced:
        ask_reduced_motion(s)
    app = s.start("app", [a.app])
    probe = probe_socket(s)
    wait_for_page(probe)
    deadline = time.time() + 20
    while CLIENT + ":in_2" not in jack_ports(s) and time.time() < deadline:
        time.sleep(0.2)
    return jackd, app, probe


def run_app(a):
    s = Session("app")
    results = {}
    try:
        jackd, app, probe = start_app(a, s, False)
        time.sleep(a.warmup)
        results["a"] = measure(app.pid, probe, a.seconds)

        play = os.path.join(s.tmp, "noise.f32")
        noise_file(play, a.warmup + a.seconds + 3)
        player = s.start("player", [a.jack_probe, CLIENT, play, os.path.join(s.tmp, "rec.f32")])
        time.sleep(a.warmup)
        results["b"] = measure(app.pid, probe, a.seconds)
        player.wait(a.seconds + 30)

        # The JACK server stands still: the application's audio callback is
        # not called, as with a stopped engine, and the live values go stale.
        evaluate(probe, "window.ZarnetLite.kit.set('depth', 0)")
        os.kill(jackd.pid, signal.SIGSTOP)
        time.sleep(a.warmup)
        results["c"] = measure(app.pid, probe, a.seconds)
        os.kill(jackd.pid, signal.SIGCONT)

        wid = window_id(s, CLIENT)
        xwin(s, a.xwin, "iconify", wid)
        time.sleep(a.warmup)
        results["d"] = measure(app.pid, probe, a.seconds)
        xwin(s, a.xwin, "restore", wid)
    finally:
        s.close()
    s = Session("app-reduced")
    try:
        jackd, app, probe = start_app(a, s, True)
        check_reduced(probe)
        evaluate(probe, "window.ZarnetLite.kit.set('depth', 0)")
        os.kill(jackd.pid, signal.SIGSTOP)
        time.sleep(a.warmup)
        results["r"] = measure(app.pid, probe, a.seconds)
        os.kill(jackd.pid, signal.SIGCONT)
    finally:
        s.close()
    return results


def start_vst3(a, s, reduced):
    start_x(s)
    if reduced:
        ask_reduced_motion(s)
    host = s.start("host", [a.vst3_host, a.vst3], stdin=subprocess.PIPE)

    def tell(line):
        host.stdin.write((line + "\n").encode())
        host.stdin.flush()

    probe = probe_socket(s)
    wait_for_page(probe)
    return host, tell, probe


def run_vst3(a):
    s = Session("vst3")
    results = {}
    try:
        host, tell, probe = start_vst3(a, s, False)
        time.sleep(a.warmup)
        results["a"] = measure(host.pid, probe, a.seconds)
        tell("noise on")
        time.sleep(a.warmup)
        results["b"] = measure(host.pid, probe, a.seconds)
        tell("noise off")
        evaluate(probe, "window.ZarnetLite.kit.set('depth', 0)")
        tell("audio off")
        time.sleep(a.warmup)
        results["c"] = measure(host.pid, probe, a.seconds)
        tell("audio on")
        wid = window_id(s, HOST_WINDOW)
        xwin(s, a.xwin, "iconify", wid)
        time.sleep(a.warmup)
        results["d"] = measure(host.pid, probe, a.seconds)
        xwin(s, a.xwin, "restore", wid)
        tell("quit")
        host.wait(10)
    finally:
        s.close()
    s = Session("vst3-reduced")
    try:
        host, tell, probe = start_vst3(a, s, True)
        check_reduced(probe)
        evaluate(probe, "window.ZarnetLite.kit.set('depth', 0)")
        tell("audio off")
        time.sleep(a.warmup)
        results["r"] = measure(host.pid, probe, a.seconds)
        tell("quit")
        host.wait(10)
    finally:
        s.close()
    return results


def run_chromium(a):
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run(["node", os.path.join(here, "chromium_face.js"), a.web_dir, str(a.seconds), str(a.warmup)],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise BenchError("headless Chromium: " + r.stderr[-1500:])
    return json.loads(r.stdout.strip().split("\n")[-1])


# ---- report ---------------------------------------------------------------------

def table(name, results):
    lines = ["", name, "  %-30s %6s %7s %6s %8s %6s %6s %8s %8s" % (
        "situation", "app", "helper", "web", "network", "other", "SUM", "frames/s", "PSS MB")]
    for key, text in SITUATIONS:
        r = results.get(key)
        if r is None:
            lines.append("  (%s) %-26s %s" % (key, text, "n/a"))
            continue
        lines.append("  (%s) %-26s %6.1f %7.1f %6.1f %8.1f %6.1f %6.1f %8.1f %8.0f" % (
            key, text, r.get("app", 0), r.get("helper", 0), r.get("web", 0), r.get("network", 0),
            r.get("other", 0), r["sum"], r["fps"], sum(r.get("pss", {}).values())))
    pss = results.get("a", {}).get("pss")
    if pss:
        jack = results["a"].get("jack", 0)
        lines.append("  memory with the scene moving (PSS, MB): " + ", ".join(
            "%s %.0f" % (role, pss[role]) for role in ROLES if pss.get(role, 0) > 0.5) +
            ("; besides, the JACK server's buffers mapped into the application %.0f" % jack if jack > 0.5 else ""))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--app")
    p.add_argument("--settings-tool")
    p.add_argument("--jack-probe")
    p.add_argument("--xwin")
    p.add_argument("--vst3-host")
    p.add_argument("--vst3")
    p.add_argument("--web-dir")
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--warmup", type=float, default=4.0)
    p.add_argument("--targets", default="app,vst3,chromium")
    p.add_argument("--json", help="also write the figures to this file")
    a = p.parse_args()
    for tool in ("Xvfb", "jackd", "jack_lsp", "xdotool", "xprop", "node"):
        if not shutil.which(tool):
            print("editor bench: %s is not installed (make deps installs it)" % tool, file=sys.stderr)
            return 1

    print("CPU in %% of one core over %.0f s after %.0f s of warm-up; frames/s = frames the page drew;"
          " PSS = memory of every process behind it at the end (without the JACK server's buffers)"
          % (a.seconds, a.warmup))
    print("(app = the application or the host process; web and network = WebKit's processes)")
    everything = {}
    failed = False
    for target in a.targets.split(","):
        runner = {"app": ("desktop application (JACK dummy, Xvfb)", run_app),
                  "vst3": ("VST3 in a host on JUCE's plugin hosting (Xvfb)", run_vst3),
                  "chromium": ("the same page in headless Chromium (--disable-gpu), pushes like the editor's",
                               run_chromium)}.get(target)
        if runner is None:
            continue
        try:
            results = runner[1](a)
        except (BenchError, subprocess.SubprocessError, OSError) as e:
            print("\n%s: FAILED: %s" % (runner[0], e))
            failed = True
            continue
        everything[target] = results
        print(table(runner[0], results), flush=True)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(everything, f, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
