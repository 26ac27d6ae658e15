#!/usr/bin/env python3
"""The LV2 plugin in Audacity (the Debian package, 3.2), driven as a script
drives it: headless under a private Xvfb, through Audacity's mod-script-pipe.

Audacity gets a profile of its own (a temporary home): mod-script-pipe
enabled, no welcome screen, the project rate at the test signal's, WAV export
as 32-bit float (so the file holds Audacity's samples exactly). LV2_PATH holds
a link to our bundle; where the test may make a private mount namespace
(root), the system's LV2 folders are hidden from Audacity (their vocabularies'
Turtle copied beside our bundle), so its first start checks our plugin alone
instead of every plugin on the machine, and no other plugin's verdict or crash
can stand in for ours. ZARNET_AUDACITY_SYSTEM_PLUGINS=1 runs it with the
machine's plug-ins, as a user has them.

Audacity starts twice. The first start checks the new plugin: Audacity runs
`audacity --host` children that load the plugin and report on it, and saves
the verdict in pluginregistry.cfg. Those children load mod-script-pipe too and
make fresh pipes under the main process's server, so no script reaches that
start; the second finds nothing new to check, and its pipe serves.

- Audacity's own plugin check: the registry lists the plugin valid and
  enabled (not among the incompatible plug-ins it disables), and Audacity
  offers it as a script command.
- Settings: each case of values (chosen by port symbol) is applied by a
  script command to an imported second of noise (48 kHz stereo) and exported
  with Export2; the file equals zarnet-render's output for the same input and
  values within 1e-4. Audacity 3.2 ignores control values written into an
  LV2 effect's script command (its generic parameter visitor takes the
  command and finds no parameters, so the LV2 reader never runs; the command
  still answers OK), so the values travel as Audacity stores an LV2 effect's
  settings, a user preset keyed by each port's lv2:name, and the command
  applies it with Use_Preset="User Preset:...".
- Factory presets: every preset in the bundle's presets/*.ttl is offered by
  Audacity under its label and applies (Use_Preset="Factory Preset:<label>"):
  the result equals zarnet-render at the values the preset file holds and
  differs from the plugin at its defaults.

What Audacity 3.2 does that the comparison follows:
- Latency: it reads no latency from the plugin (it connects the latency
  port to its settings, not to where it later reads the latency, so it
  always reads 0) and compensates nothing: the file is the plugin's output as
  it comes, 83 samples late, its last 83 samples cut; zarnet-render without
  --align gives the same.
- Transport: it tells an LV2 plugin only time:speed and time:frame, no tempo
  or position, so the LFO runs free at the plugin's own tempo, as
  zarnet-render's does with no --bpm and no --play.

Exit code 77 (a skip for ctest) only when Audacity is not installed.

usage: audacity_test.py <audacity> <zarnet-render> <bundle.lv2>
"""
import base64
import ctypes
import ctypes.util
import errno
import glob
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "plugins"))
import rig  # noqa: E402
from rig import check, Failure  # noqa: E402

RATE = 48000
SECONDS = 1.0
TOLERANCE = 1e-4
# Audacity hands an LV2 plugin blocks of up to its "buffer size" (8192 by
# default); the renderer cuts the audio alike.
BLOCK = 8192

# Values chosen by port symbol; the others stay at the plugin's defaults.
SETTINGS_CASES = [
    {"freq": 2000.0, "depth": 0.0, "res": 50.0, "div": 2.0},
    {"freq": 500.0, "res": 80.0, "depth": 3.0, "div": 7.0, "mix": 60.0},
    {"freq": 2000.0, "res": 90.0, "bypass": 1.0},
]

# Waits are for conditions; these only say when a hung Audacity counts as
# hung. A start that checks every plug-in on a busy machine takes minutes.
START_TIMEOUT = 300.0
COMMAND_TIMEOUT = 180.0

# The atoms a desktop's window manager creates. JUCE 7.0.5 looks them up
# without creating them and then uses them, so on a bare Xvfb it sends an X
# request with atom 0 and Xlib's default handler ends the host: they are
# interned first (the server keeps them, as it runs with -noreset).
WM_ATOMS = ["WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
            "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"]


def intern_wm_atoms(display):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display.encode())
    check(bool(d), "the X server %s cannot be opened" % display)
    try:
        for name in WM_ATOMS:
            check(x11.XInternAtom(d, name.encode(), 0) != 0, "the X server did not intern " + name)
        x11.XSync(d, 0)
    finally:
        x11.XCloseDisplay(d)


SYSTEM_LV2 = ["/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2"]


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# The bundle as Audacity reads it: control ports and factory presets.

def _blocks(text, opener):
    """The [ ... ] blocks that follow each `opener` in Turtle text, brackets
    balanced and strings skipped."""
    out = []
    at = 0
    while True:
        at = text.find(opener, at)
        if at < 0:
            return out
        i = at + len(opener)
        while True:
            while i < len(text) and text[i] in " \t\r\n,":
                i += 1
            if i >= len(text) or text[i] != "[":
                break
            depth, start, in_string = 0, i, False
            while i < len(text):
                c = text[i]
                if in_string:
                    if c == "\\":
                        i += 1
                    elif c == '"':
                        in_string = False
                elif c == '"':
                    in_string = True
                elif c == "[":
                    depth += 1
                elif c == "]":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            out.append(text[start + 1:i])
            i += 1
        at = i


def _number(block, key):
    m = re.search(r"%s\s+([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)" % re.escape(key), block)
    return float(m.group(1)) if m else None


def control_inputs(bundle):
    """{symbol: (name, default)} of the plugin's input control ports, from
    its dsp.ttl."""
    with open(os.path.join(bundle, "dsp.ttl"), encoding="utf-8") as f:
        text = f.read()
    ports = {}
    for block in _blocks(text, "lv2:port"):
        if "lv2:ControlPort" not in block or "lv2:InputPort" not in block:
            continue
        symbol = re.search(r'lv2:symbol\s+"([^"]+)"', block)
        name = re.search(r'lv2:name\s+"([^"]+)"', block)
        check(symbol and name, "a control port without symbol or name in dsp.ttl:\n" + block)
        ports[symbol.group(1)] = (name.group(1), _number(block, "lv2:default"))
    return ports


def factory_presets(bundle):
    """[(label, {symbol: value})] from presets/*.ttl: the port values a preset
    sets (what Audacity applies), or, in a preset that carries none, the
    values inside the plugin state it carries."""
    out = []
    for path in sorted(glob.glob(os.path.join(bundle, "presets", "*.ttl"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        label = re.search(r'rdfs:label\s+"([^"]+)"', text)
        check(label, os.path.basename(path) + " has no label")
        values = {}
        for block in _blocks(text, "lv2:port"):
            symbol = re.search(r'lv2:symbol\s+"([^"]+)"', block)
            value = _number(block, "pset:value")
            if symbol and value is not None:
                values[symbol.group(1)] = value
        if not values:
            m = re.search(r':StateString>\s+"([^"]+)"', text)
            check(m, os.path.basename(path) + " sets no port values and carries no plugin state")
            values = rig.held_values(rig.state_xml_from_blob(rig._decode_block(m.group(1))))
        out.append((label.group(1), values))
    check(out, "the bundle has no factory presets")
    return out


def audacity_key(name):
    """The key Audacity 3.2 keeps an LV2 port's value under: the port's
    lv2:name with the characters its parameter store cannot hold as
    underscores."""
    return re.sub(r"[ /\\:]", "_", name.strip())


def preset_parameters(ports, wanted):
    """Every input control port's value as Audacity stores an LV2 effect's
    settings: the wanted ones, the rest at their defaults (Audacity takes
    none of them if one is missing)."""
    unknown = sorted(set(wanted) - set(ports))
    check(not unknown, "the plugin has no control ports %s (it has %s)" % (unknown, sorted(ports)))
    out = []
    for symbol in sorted(ports):
        name, default = ports[symbol]
        value = wanted.get(symbol, default)
        check(value is not None, "the port %s has no default" % symbol)
        out.append('%s="%s"' % (audacity_key(name), repr(float(value))))
    return " ".join(out)


# ---------------------------------------------------------------------------
# The X server.

class Display:
    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        # -displayfd: Xvfb picks a free display and says which once it listens.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_end)
        said = b""
        deadline = time.time() + 60
        while not said.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.time()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                os.close(read_end)
                self.close()
                raise Failure("Xvfb did not start (see %s)" % log_path)
            said += chunk
        os.close(read_end)
        self.name = ":" + said.decode().strip()
        try:
            intern_wm_atoms(self.name)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


def xdotool(display, *args):
    r = subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display),
                       capture_output=True, text=True, timeout=30)
    return r.stdout.split("\n") if r.returncode == 0 else []


def visible_windows(display):
    """[(id, name)] of the mapped windows that have a name."""
    out = []
    for w in xdotool(display, "search", "--onlyvisible", "--name", "."):
        if w.strip():
            name = xdotool(display, "getwindowname", w.strip())
            out.append((w.strip(), name[0] if name else ""))
    return out


def screenshot(display, path):
    """The whole screen as a PNG, for a person to see where Audacity stood."""
    try:
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(ctypes.c_int * 12)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(display.encode())
        if not d:
            return None
        w, h = 1280, 1024
        img = x.XGetImage(d, x.XDefaultRootWindow(d), 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        fields = img.contents  # width, height, xoffset, format, data (a pointer: two ints), ...
        data = ctypes.c_void_p.from_address(ctypes.addressof(fields) + 16).value
        stride = fields[11]
        raw = ctypes.string_at(data, stride * h)
        x.XCloseDisplay(d)
        rows = bytearray()
        for y in range(h):
            line = raw[y * stride:y * stride + 4 * w]
            rows.append(0)
            rows += bytes(b for i in range(w) for b in (line[4 * i + 2], line[4 * i + 1], line[4 * i]))

        def chunk(tag, body):
            return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))
        return path
    except Exception:  # a picture is a help for a person, never a verdict
        return None


# ---------------------------------------------------------------------------
# Audacity with a profile of its own, and its script pipe.

def module_path(audacity):
    """mod-script-pipe as the package installs it beside Audacity's libraries."""
    prefix = os.path.dirname(os.path.dirname(os.path.realpath(audacity)))
    found = sorted(glob.glob(os.path.join(prefix, "lib", "audacity", "modules", "mod-script-pipe.so"))
                   + glob.glob(os.path.join(prefix, "lib", "*", "audacity", "modules", "mod-script-pipe.so")))
    check(found, "Audacity's mod-script-pipe module is not installed beside " + audacity)
    return found[0]


def audacity_version(audacity):
    """(major, minor, micro) from the package that installed Audacity, or
    from the binary's own text."""
    r = subprocess.run(["dpkg-query", "-S", os.path.realpath(audacity)], capture_output=True, text=True)
    if r.returncode == 0:
        package = r.stdout.split(":")[0]
        v = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True)
        m = re.match(r"(?:\d+:)?(\d+)\.(\d+)\.(\d+)", v.stdout)
        if m:
            return tuple(int(g) for g in m.groups())
    with open(os.path.realpath(audacity), "rb") as f:
        m = re.search(rb"Audacity (\d+)\.(\d+)\.(\d+)", f.read())
    check(m, "cannot tell which version of Audacity " + audacity + " is")
    return tuple(int(g) for g in m.groups())


def write_profile(data_dir, audacity, temp_dir):
    """audacity.cfg for a first start that goes straight to work."""
    module = module_path(audacity)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(module)))
    major, minor, micro = audacity_version(audacity)
    short = os.path.splitext(os.path.basename(module))[0].lower()
    os.makedirs(data_dir)
    with open(os.path.join(data_dir, "audacity.cfg"), "w", encoding="utf-8") as f:
        # The version: a profile from before 3.2 has its welcome-screen choice
        # deleted when read, so the profile says it is this version's.
        f.write("[Version]\nMajor=%d\nMinor=%d\nMicro=%d\n" % (major, minor, micro))
        f.write("[GUI]\nShowSplashScreen=0\n")
        # A module loads only if enabled, at the path and with the file time
        # the profile last saw (else Audacity asks about it in a dialog).
        f.write("[Module]\n%s=1\n[ModulePath]\n%s=%s\n[ModuleDateTime]\n%s=%s\n"
                % (short, short, module, short, stamp))
        f.write("[Directories]\nTempDir=%s\n" % temp_dir)
        f.write("[SamplingRate]\nDefaultProjectSampleRate=%d\n" % RATE)
        f.write("[AudioFiles]\nShowId3Dialog=0\n")
        f.write("[Warnings]\nMixStereo=0\nMixMono=0\nMixUnknownChannels=0\nMissingExtension=0\n")
        # WAV export as 32-bit float (libsndfile's SF_FORMAT_FLOAT under the
        # key for SF_FORMAT_WAV), so the comparison sees Audacity's samples.
        f.write("[FileFormats]\nExportFormat_SF1=%d\n[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n" % 0x10000)


def can_isolate(scratch):
    """Whether this process may hide folders from Audacity in a mount
    namespace of its own (root, and a kernel and container that allow it)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "--bind", scratch, scratch],
                       capture_output=True)
    return r.returncode == 0


def copy_vocabularies(into):
    """The LV2 bundles that hold only Turtle (the extensions' vocabularies, no
    plugin), copied so they stay readable when the system folders are
    hidden."""
    for folder in SYSTEM_LV2:
        for bundle in sorted(glob.glob(os.path.join(folder, "*.lv2"))):
            target = os.path.join(into, os.path.basename(bundle))
            names = os.listdir(bundle)
            if os.path.exists(target) or any(".so" in n for n in names) or "manifest.ttl" not in names:
                continue
            os.makedirs(target)
            for n in names:
                if n.endswith(".ttl"):
                    shutil.copy(os.path.join(bundle, n), target)


class Audacity:
    """Audacity with a profile of its own: check_plugins() is the first
    start, connect() the second (see the top of the file)."""

    def __init__(self, exe, bundle, tmp, display):
        self.display = display
        self.tmp = tmp
        self.home = os.path.join(tmp, "home")
        self.data = os.path.join(self.home, ".audacity-data")
        self.registry = os.path.join(self.data, "pluginregistry.cfg")
        # Not a folder named "lv2" in Audacity's working directory: Audacity
        # 3.2 also searches a relative "lv2", and lilv, finding our bundle
        # there a second time, crashes Audacity at start-up.
        lv2 = os.path.join(tmp, "lv2-path")
        os.makedirs(lv2)
        os.symlink(os.path.abspath(bundle), os.path.join(lv2, os.path.basename(os.path.normpath(bundle))))
        self.temp_dir = os.path.join(tmp, "audacity-temp")
        os.makedirs(self.temp_dir)
        write_profile(self.data, exe, self.temp_dir)

        self.argv = [exe]
        empty = os.path.join(tmp, "empty")
        os.makedirs(empty)
        self.isolated = not os.environ.get("ZARNET_AUDACITY_SYSTEM_PLUGINS") and can_isolate(empty)
        if self.isolated:
            copy_vocabularies(lv2)
            hide = "".join('[ -d %s ] && mount --bind "$0" %s; ' % (d, d) for d in SYSTEM_LV2)
            self.argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", hide + 'exec "$@"',
                         empty] + self.argv
        self.env = dict(os.environ, HOME=self.home, DISPLAY=display.name, LV2_PATH=lv2)
        for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            self.env.pop(k, None)

        uid = os.getuid()
        self.to_path = "/tmp/audacity_script_pipe.to.%d" % uid
        self.from_path = "/tmp/audacity_script_pipe.from.%d" % uid
        self.log_path = os.path.join(tmp, "audacity.log")
        self.log = open(self.log_path, "wb")
        self.proc = None
        self.w = self.r = None
        self.buffer = b""
        self.heard = False  # Audacity has written to the pipe: an end read now is the pipe closing
        self.incompatible_reported = False
        self.answered_dialogs = set()
        self.scripting = False

    def start(self):
        # Pipes left by an earlier Audacity would take our first command to
        # nobody.
        for p in (self.to_path, self.from_path):
            if os.path.exists(p):
                os.unlink(p)
        self.log.write(b"---- Audacity starts\n")
        self.log.flush()
        self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True, cwd=self.home)

    def stop(self):
        for fd in (self.w, self.r):
            if fd is not None:
                os.close(fd)
        self.w = self.r = None
        if self.proc is None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)  # Audacity and any plug-in check it runs
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        self.log.close()
        for p in (self.to_path, self.from_path):
            if os.path.exists(p):
                os.unlink(p)

    def log_tail(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return "\n".join(t for t in text.splitlines() if "Gdk-CRITICAL" not in t and t.strip())[-4000:]

    def checkers(self):
        """The plug-in checks (`audacity --host`) Audacity is running."""
        out = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if ppid == self.proc.pid and b"--host" in args:
                out.append(int(pid))
        return out

    def tend(self):
        """Between looks at Audacity: it still runs, and a start-up report of
        incompatible plug-ins (a modal dialog, which holds the main loop) is
        answered as a user would, with Continue."""
        if self.proc.poll() is not None:
            raise Failure("Audacity ended (code %s):\n%s" % (self.proc.returncode, self.log_tail()))
        if self.scripting and self.checkers():
            # A check's child takes over the pipes' names; no command would
            # reach Audacity again.
            raise Failure("Audacity checks plug-ins again in the scripted start (did the bundle change during the "
                          "test?)")
        for w, name in visible_windows(self.display.name):
            if name.startswith("Debug report"):
                # Audacity's crash handler, waiting for a person to send the report.
                raise self.hung("Audacity crashed")
            if name == "New Plugins" and w not in self.answered_dialogs:
                self.answered_dialogs.add(w)
                self.incompatible_reported = True
                shot = screenshot(self.display.name, os.path.join(self.tmp, "incompatible-plugins.png"))
                log("Audacity reported incompatible plug-ins at start-up%s" % (" (" + shot + ")" if shot else ""))
                geometry = dict(line.split("=", 1) for line in
                                xdotool(self.display.name, "getwindowgeometry", "--shell", w) if "=" in line)
                # Continue is the dialog's bottom-right button.
                xdotool(self.display.name, "mousemove", "--window", w, str(int(geometry["WIDTH"]) - 60),
                        str(int(geometry["HEIGHT"]) - 32), "click", "1")

    def hung(self, what):
        shot = screenshot(self.display.name, os.path.join(self.tmp, "hung.png"))
        windows = ", ".join(repr(n) for _, n in visible_windows(self.display.name))
        return Failure("%s; windows on screen: %s%s\n%s" % (what, windows or "none",
                                                            "; screenshot " + shot if shot else "", self.log_tail()))

    def check_plugins(self):
        """The first start: Audacity finds the new plug-in and checks it, then
        saves the registry with the verdict (only once every check is done)."""
        self.start()
        deadline = time.time() + START_TIMEOUT
        while True:
            self.tend()
            if os.path.isfile(self.registry) and not self.checkers() and any(
                    e.get("Path") == rig.URI for e in registry_entries(self.registry).values()):
                break
            if time.time() > deadline:
                raise self.hung("Audacity's plug-in check never registered %s in %s" % (rig.URI, self.registry))
            time.sleep(0.2)
        self.stop()
        # The project that start left behind would be offered for recovery,
        # in a dialog, at the next.
        for name in os.listdir(self.temp_dir):
            path = os.path.join(self.temp_dir, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)

    def connect(self):
        self.start()
        self.scripting = True
        deadline = time.time() + START_TIMEOUT
        while True:
            self.tend()
            if os.path.exists(self.to_path) and os.path.exists(self.from_path):
                try:
                    self.w = os.open(self.to_path, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError as e:
                    if e.errno not in (errno.ENXIO, errno.ENOENT):
                        raise
            if time.time() > deadline:
                raise self.hung("mod-script-pipe never opened its pipes")
            time.sleep(0.2)
        os.set_blocking(self.w, True)
        self.r = os.open(self.from_path, os.O_RDONLY | os.O_NONBLOCK)
        # The pipe serves from Audacity's start, but commands run only once
        # it has a project: until then each is answered with an empty line.
        while True:
            ok, body = self.command("GetInfo: Type=Tracks", max(1.0, deadline - time.time()), probe=True)
            if ok is not None:
                check(ok, "Audacity refused its first command:\n" + body)
                return
            if time.time() > deadline:
                raise self.hung("Audacity never opened a project to take script commands")
            time.sleep(0.2)

    def command(self, text, timeout=COMMAND_TIMEOUT, probe=False):
        """Sends one script command; returns (ok, the text it answered), or
        for a probe (None, "") when Audacity had no project to run it in."""
        check("\n" not in text, "a command is one line")
        os.write(self.w, (text + "\n").encode("utf-8"))
        deadline = time.time() + timeout
        next_tend = 0.0
        while True:
            m = re.search(rb"BatchCommand finished: ([^\n]*)\n\n", self.buffer)
            if m:
                body = self.buffer[:m.start()].decode("utf-8", "replace")
                self.buffer = self.buffer[m.end():]
                return m.group(1).strip() == b"OK", body
            if probe and self.buffer == b"\n":
                self.buffer = b""
                return None, ""
            now = time.time()
            if now > deadline:
                raise self.hung("Audacity did not answer %r within %d s" % (text, timeout))
            if now >= next_tend:
                self.tend()
                next_tend = now + 0.5
            ready, _, _ = select.select([self.r], [], [], 0.2)
            if ready:
                chunk = os.read(self.r, 65536)
                if chunk:
                    self.heard = True
                    self.buffer += chunk
                elif self.heard:
                    raise Failure("Audacity closed its script pipe during %r:\n%s" % (text, self.log_tail()))
                else:
                    time.sleep(0.05)  # its writing end is not open yet: a fifo reads as ended until then

    def do(self, text, timeout=COMMAND_TIMEOUT):
        ok, body = self.command(text, timeout)
        check(ok, "Audacity refused %r:\n%s" % (text, body.strip()))
        return body


def registry_entries(path):
    """{section: {key: value}} of pluginregistry.cfg."""
    entries, section = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                entries[section] = {}
            elif section is not None and "=" in line:
                k, v = line.split("=", 1)
                entries[section][k] = v
    return entries


# ---------------------------------------------------------------------------
# The tests.

class Run:
    def __init__(self, audacity, renderer, bundle, tmp):
        self.app = audacity
        self.renderer = renderer
        self.bundle = bundle
        self.tmp = tmp
        self.ports = control_inputs(bundle)
        self.command_id = None
        self.renders = {}
        self.input = os.path.join(tmp, "noise.wav")
        rnd = random.Random(5)
        n = int(RATE * SECONDS)
        rig.write_wav(self.input, [[rnd.uniform(-0.5, 0.5) for _ in range(n)] for _ in range(2)], RATE)
        self.source = rig.read_wav(self.input)[1]
        self.exports = 0

    def our_entries(self):
        if not os.path.isfile(self.app.registry):
            return []
        return [e for e in registry_entries(self.app.registry).values() if e.get("Path") == rig.URI]

    def write_user_presets(self):
        """The settings cases as user presets in pluginsettings.cfg, where
        Audacity's own "Save Preset" keeps them, before Audacity reads it."""
        ours = self.our_entries()
        if not ours:
            return  # the plugin check says why
        e = ours[0]
        settings_id = "Effect_%s_%s_%s" % (e.get("EffectFamily"), e.get("Vendor"), e.get("Symbol"))
        group = "pluginsettings/base64\\:" + base64.b64encode(settings_id.encode()).decode().replace("=", "\\=")
        path = os.path.join(self.app.data, "pluginsettings.cfg")
        with open(path, "a", encoding="utf-8") as f:
            if f.tell() == 0:
                f.write("pluginsettingsversion=1.0\n[pluginsettings]\n")
            for i, case in enumerate(SETTINGS_CASES):
                f.write("[%s/private/UserPresets/zarnet-test-%d]\n" % (group, i))
                f.write("Parameters=%s\n" % preset_parameters(self.ports, case))

    def reference(self, values):
        """zarnet-render on the input with these values (the rest at the
        plugin's defaults), its delay kept as Audacity keeps it."""
        full = {k: v[3] for k, v in rig.PARAMETERS.items()}
        full.update(values)
        key = tuple(sorted(full.items()))
        if key not in self.renders:
            out = os.path.join(self.tmp, "reference-%d.wav" % len(self.renders))
            args = [self.renderer, self.input, out, "--quiet", "--block", str(BLOCK)]
            for k, v in sorted(full.items()):
                args += ["--set", "%s=%.17g" % (k, v)]
            r = subprocess.run(args, capture_output=True, text=True, timeout=300)
            check(r.returncode == 0, "zarnet-render failed: " + r.stderr)
            rate, channels = rig.read_wav(out)
            check(rate == RATE, "zarnet-render wrote %d Hz" % rate)
            self.renders[key] = channels
        return self.renders[key]

    def processed(self, effect_args):
        """The input imported into an empty project, the plugin applied with
        these arguments to all of it, the project exported: the samples."""
        self.app.do("SelectAll:")
        self.app.do("RemoveTracks:")
        self.app.do('Import2: Filename="%s"' % self.input)
        self.app.do("SelectAll:")
        self.app.do("%s: %s" % (self.command_id, effect_args))
        self.exports += 1
        out = os.path.join(self.tmp, "export-%d.wav" % self.exports)
        self.app.do('Export2: Filename="%s" NumChannels=2' % out)
        check(os.path.isfile(out), "Export2 answered OK but wrote no " + out)
        rate, channels = rig.read_wav(out)
        check(rate == RATE, "Audacity exported at %d Hz, not %d" % (rate, RATE))
        check(len(channels) == 2 and len(channels[0]) == len(self.source[0]),
              "Audacity exported %d channels of %d samples, not 2 of %d"
              % (len(channels), len(channels[0]), len(self.source[0])))
        return channels

    def compare(self, got, values, what):
        worst = rig.largest_difference(got, self.reference(values))
        if worst <= TOLERANCE:
            return
        # Tell the likely faults apart for whoever reads the failure.
        shifted = rig.largest_difference([c[:-rig.LATENCY] for c in got],
                                         [c[rig.LATENCY:] for c in self.reference(values)])
        if shifted <= TOLERANCE:
            raise Failure("%s: Audacity's output is the renderer's without the plugin's %d-sample delay: Audacity "
                          "now compensates the latency (expected none from Audacity 3.2)" % (what, rig.LATENCY))
        if rig.largest_difference(got, self.source) <= TOLERANCE:
            raise Failure("%s: Audacity left the audio as it was (the plugin did not run)" % what)
        defaults = rig.largest_difference(got, self.reference({}))
        if defaults <= TOLERANCE:
            raise Failure("%s: Audacity ran the plugin at its defaults, not at these values" % what)
        raise Failure("%s: Audacity's output differs from zarnet-render's by %.3g (and from the plugin at its "
                      "defaults by %.3g)" % (what, worst, defaults))

    # 1 -------------------------------------------------------------------
    def test_plugin_check(self):
        """Audacity's own check passed the plugin: registered valid and
        enabled, and offered as a script command."""
        check(os.path.isfile(self.app.registry), "Audacity wrote no pluginregistry.cfg")
        ours = self.our_entries()
        check(ours, "Audacity's plug-in registry has no entry for %s: it never found the plugin in LV2_PATH"
              % rig.URI)
        for e in ours:
            check(e.get("Valid") == "1" and e.get("Enabled") == "1",
                  "Audacity's plugin check refused the plugin: its registry entry says Valid=%s Enabled=%s, as for "
                  "the incompatible plug-ins it disables%s"
                  % (e.get("Valid"), e.get("Enabled"),
                     " (and it reported incompatible plug-ins at start-up)" if self.app.incompatible_reported else ""))
        commands = json.loads(self.app.do("GetInfo: Type=Commands Format=JSON"))
        name = ours[0].get("Name")
        mine = [c for c in commands if c.get("name") == name]
        check(len(mine) == 1, "Audacity offers %d script commands named %r" % (len(mine), name))
        self.command_id = mine[0]["id"]

    def need_command(self):
        check(self.command_id is not None, "Audacity offers no command for the plugin (see the plugin check)")

    # 2 -------------------------------------------------------------------
    def test_settings(self):
        """The values set by port symbol are the ones the plugin runs with."""
        self.need_command()
        for i, case in enumerate(SETTINGS_CASES):
            got = self.processed('Use_Preset="User Preset:zarnet-test-%d"' % i)
            self.compare(got, case, "settings %s" % case)

    # 3 -------------------------------------------------------------------
    def test_factory_presets(self):
        """Each factory preset is offered under its label and applies."""
        self.need_command()
        at_defaults = self.reference({})
        for label, values in factory_presets(self.bundle):
            got = self.processed('Use_Preset="Factory Preset:%s"' % label)
            self.compare(got, values, "factory preset %r %s" % (label, values))
            check(rig.largest_difference(got, at_defaults) > 100 * TOLERANCE,
                  "factory preset %r sounds like the plugin at its defaults" % label)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1])
        return 2
    audacity, renderer, bundle = sys.argv[1:]
    if not (os.path.isfile(audacity) and os.access(audacity, os.X_OK)):
        print("SKIP: Audacity is not installed (%s)" % audacity)
        return 77
    for path, what in ((renderer, "zarnet-render"), (os.path.join(bundle, "manifest.ttl"), "the LV2 bundle")):
        if not os.path.exists(path):
            print("FAIL: no %s at %s" % (what, path))
            return 1

    tmp = tempfile.mkdtemp(prefix="zarnet-audacity-")
    display = app = None
    results = []
    try:
        display = Display(os.path.join(tmp, "xvfb.log"))
        app = Audacity(audacity, bundle, tmp, display)
        log("Audacity on display %s, %s" % (display.name, "system LV2 folders hidden" if app.isolated else
                                            "checking every LV2 plugin on the machine at start-up"))
        run = Run(app, renderer, bundle, tmp)
        started = time.time()
        app.check_plugins()
        log("Audacity checked the plugin in %.1f s" % (time.time() - started))
        run.write_user_presets()
        started = time.time()
        app.connect()
        log("Audacity took script commands after %.1f s" % (time.time() - started))
        for name in ("test_plugin_check", "test_settings", "test_factory_presets"):
            t0 = time.time()
            try:
                getattr(run, name)()
                results.append((name, None))
                log("PASS %s (%.1f s)" % (name, time.time() - t0))
            except Failure as e:
                results.append((name, str(e)))
                log("FAIL %s: %s" % (name, e))
    except Failure as e:
        results.append(("start-up", str(e)))
        log("FAIL start-up: %s" % e)
    finally:
        if app is not None:
            app.close()
        if display is not None:
            display.close()
    failed = [r for r in results if r[1] is not None]
    if failed:
        log("files kept in " + tmp)
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    log("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
