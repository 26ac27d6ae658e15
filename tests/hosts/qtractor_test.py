#!/usr/bin/env python3
"""The LV2 and the VST3 plugin in Qtractor (the Debian package, 0.9.31), as
a user runs it: its main window on a private Xvfb, beside a private JACK
server (dummy backend), with a home of its own (its Qtractor.conf written
before it starts) and plugin paths that hold only links to the bundles under
test (LV2_PATH beside copies of the system's LV2 vocabularies, VST3_PATH), so
no installed copy can stand in for them and no other plugin is read.

For each format Qtractor opens a session file written as Qtractor's own
writer writes one (qtractorSession::saveElement and the elements of the
tracks, buses and plugins under it): 48 kHz, 93.75 BPM in 4/4, the stereo
duplex Master bus, one audio track from and to it, monitored, holding the
plugin with every control off its default. Then:

1. Qtractor loads the session: its window shows the session, its messages
   say "Open session" and nothing about the plugin (no "plugin not found",
   no error but the engine's below), its output has no warning, no X error,
   assertion or crash, and it keeps running.
2. The plugin's editor opens from the track's strip in Qtractor's mixer, as a
   user opens it: a double click on the plugin in the strip's plugin list
   (Qtractor's "OpenEditor" default). A window "Velmora Zarnet Lite - Zarnet"
   (Qtractor's title: the plugin's name and the track's) is mapped at the
   editor's size, 900 x 560 on this screen, and the page paints in it: more
   than 50 colours, most of the window not the editor's background. For the
   LV2 editor the page's own window (zarnet-webview) sits at the same place
   and size.
3. Qtractor ends on SIGTERM, as at a session logout, with code 0.

Debian 12's Qtractor is built without VST3 support (its binary carries the
"VST3 Plug-in support disabled." that its About box then lists, and none of
the VST3 host's code). With such a Qtractor the VST3 session is still
opened: Qtractor must say, in its warning box and on its output, that the
module was not found (and nothing worse), open the session without it, and
on SIGTERM ask whether to save the session it changed (answered Discard);
the editor is not tested. A Qtractor with VST3 support gets the LV2 checks.

Qtractor's engine needs the ALSA sequencer as well as JACK: qtractorSession::
init() is `m_pAudioEngine->init() && m_pMidiEngine->init()`, and the MIDI
engine opens snd_seq_open("default") (qtractorMidiEngine::init). Where the
machine has no ALSA sequencer (/dev/snd/seq; a kernel without sound support)
Qtractor says "The audio/MIDI engine could not be started" in a dialog, which
the test answers with OK, and loads the session without an engine: no JACK
client, no processing, no transport. There the test checks that this, and
only this, is why the engine did not start, and covers what Qtractor does
without one (1-3). Audio through the track and the LFO on Qtractor's song
need the engine; where it starts, the test checks that Qtractor's JACK ports
for the Master bus appear, and says that the audio is not compared.

Exit code 77 (a skip for ctest) only when Qtractor is not installed or no X
server or JACK server can start here.

usage: qtractor_test.py <qtractor> <bundle.lv2> <bundle.vst3>
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "plugins"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
sys.path.insert(0, HERE)
import rig  # noqa: E402
from rig import check, Failure  # noqa: E402
import app_e2e_test as e2e  # noqa: E402  (the private JACK server and process handling)
import audacity_test as aud  # noqa: E402  (the X server with the window manager's atoms, xdotool, screenshots)

NAME = "Velmora Zarnet Lite"
TRACK = "Zarnet"
SESSION_NAME = "zarnet"
RATE = e2e.RATE
TEMPO = 93.75
EDITOR_SIZE = (900, 560)           # the editor at scale 1: the screen is large enough for it
BACKGROUND = (0x05, 0x05, 0x06)    # the editor's own background, under the page
# The track's colours in the session: Qtractor paints the track's mixer strip
# label in the foreground colour made lighter (QColor::lighter), here a
# bright green that nothing else in the mixer has.
TRACK_FOREGROUND = "#00c000"
TRACK_BACKGROUND = "#400040"

# The values the session holds, every one off its default; the VST3 takes
# them as 0..1 positions (Frequency on its logarithmic range), chosen so the
# six-digit text Qtractor keeps reads back as the same float.
VALUES = {"freq": 632.456, "res": 75.0, "depth": 2.5, "div": 4.0, "mix": 100.0, "bypass": 0.0}
POSITIONS = {"freq": 0.5, "res": 0.75, "depth": 0.5, "div": 4.0 / 7.0, "mix": 1.0, "bypass": 0.0}
LV2_PORTS = {"freq": 9, "res": 10, "depth": 11, "div": 12, "mix": 13, "bypass": 14}

# Waits are for conditions; these only say when a hung Qtractor counts as hung.
START_TIMEOUT = 90.0
EDITOR_TIMEOUT = 60.0
PAINT_TIMEOUT = 60.0
QUIT_TIMEOUT = 30.0


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# What Qtractor reads: its options and the session.

def write_options(home, tmp):
    """~/.config/rncbc.org/Qtractor.conf (QSettings, domain rncbc.org, name
    Qtractor): output to stderr rather than its messages window, the messages
    also kept in a file, follow the JACK transport without being its master,
    no metronomes, no auto-save, the mixer shown, plugins opening their
    editors."""
    folder = os.path.join(home, ".config", "rncbc.org")
    os.makedirs(folder, exist_ok=True)
    messages = os.path.join(tmp, "qtractor-messages.log")
    with open(os.path.join(folder, "Qtractor.conf"), "w", encoding="utf-8") as f:
        f.write("[Options]\n"
                "Display\\StdoutCapture=false\n"
                "Display\\ConfirmRemove=false\n"
                "Display\\ConfirmArchive=false\n"
                "Logging\\MessagesLog=true\n"
                "Logging\\MessagesLogPath=%s\n"
                "Transport\\TransportMode=1\n"
                "Transport\\Timebase=false\n"
                "Audio\\MasterAutoConnect=false\n"
                "Audio\\Metronome=false\n"
                "Midi\\Metronome=false\n"
                "\n[AutoSave]\nEnabled=false\n"
                "\n[Plugins]\nOpenEditor=true\nQueryEditorType=false\n"
                "\n[Geometry]\nqtractorMixer\\visible=true\n" % messages)
    return messages


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def plugin_element(kind, vst3_binary):
    """<plugin> as qtractorPlugin::savePluginEx writes it: type, filename (an
    LV2's URI, a VST3's module), the class index, label (the name with its
    spaces as underscores), preset, direct-access parameter, activation,
    configs, the parameter values (by index, with names), controllers."""
    if kind == "LV2":
        filename = rig.URI
        params = [(LV2_PORTS[k], rig.PARAMETERS[k][0], VALUES[k]) for k in rig.PARAMETERS]
    else:
        filename = vst3_binary
        # A VST3's parameters are indexed in the controller's order and hold
        # normalised values; Qtractor also finds them by name.
        params = [(i, rig.PARAMETERS[k][0], POSITIONS[k]) for i, k in enumerate(rig.PARAMETERS)]
    lines = ['     <plugin type="%s">' % kind,
             "      <filename>%s</filename>" % xml_text(filename),
             "      <index>0</index>",
             "      <label>%s</label>" % NAME.replace(" ", "_"),
             "      <preset></preset>",
             "      <direct-access-param>-1</direct-access-param>",
             "      <activated>1</activated>",
             "      <configs/>",
             "      <params>"]
    for index, name, value in params:
        lines.append('       <param name="%s" index="%d">%s</param>' % (xml_text(name), index, "%.6g" % value))
    lines += ["      </params>", "      <controllers/>", "     </plugin>"]
    return "\n".join(lines)


def bus_element(name):
    """<audio-bus> as qtractorAudioBus::saveElement writes a duplex bus: not
    monitored (its input does not pass to its output by itself) and not
    auto-connected to the system's ports."""
    return "\n".join([
        '   <audio-bus name="%s" mode="duplex">' % name,
        "    <monitor>0</monitor>", "    <channels>2</channels>", "    <auto-connect>0</auto-connect>",
        "    <input-gain>1</input-gain>", "    <input-panning>0</input-panning>",
        "    <input-controllers/>", "    <input-plugins/>", "    <input-connects/>",
        "    <output-gain>1</output-gain>", "    <output-panning>0</output-panning>",
        "    <output-controllers/>", "    <output-plugins/>", "    <output-connects/>",
        "   </audio-bus>"])


def write_session(folder, kind, vst3_binary):
    """The session file, element for element as Qtractor 0.9.31 saves one."""
    os.makedirs(folder)
    path = os.path.join(folder, SESSION_NAME + ".qtr")
    text = "\n".join([
        "<!DOCTYPE qtractorSession>",
        '<session version="Qtractor 0.9.31" name="%s">' % SESSION_NAME,
        " <properties>",
        "  <directory>%s</directory>" % xml_text(folder),
        "  <description>%s in a session of its own</description>" % NAME,
        "  <sample-rate>%d</sample-rate>" % RATE,
        "  <tempo>%g</tempo>" % TEMPO,
        "  <ticks-per-beat>960</ticks-per-beat>",
        "  <beats-per-bar>4</beats-per-bar>",
        "  <beat-divisor>2</beat-divisor>",
        " </properties>",
        " <state>",
        "  <loop-start>0</loop-start>", "  <loop-end>0</loop-end>",
        "  <punch-in>0</punch-in>", "  <punch-out>0</punch-out>",
        " </state>",
        " <files>", "  <audio-list/>", "  <midi-list/>", " </files>",
        " <devices>",
        "  <audio-engine>",
        "   <audio-control>",
        "    <transport-mode>input</transport-mode>",
        "    <timebase>0</timebase>",
        "   </audio-control>",
        bus_element("Master"),
        "  </audio-engine>",
        "  <midi-engine/>",
        " </devices>",
        " <tracks>",
        "  <view>",
        "   <pixels-per-beat>32</pixels-per-beat>", "   <horizontal-zoom>100</horizontal-zoom>",
        "   <vertical-zoom>100</vertical-zoom>", "   <snap-per-beat>4</snap-per-beat>",
        "   <edit-head>0</edit-head>", "   <edit-tail>0</edit-tail>",
        "  </view>",
        '  <track name="%s" type="audio">' % TRACK,
        "   <properties>",
        "    <input-bus>Master</input-bus>", "    <output-bus>Master</output-bus>",
        "   </properties>",
        "   <state>",
        "    <mute>0</mute>", "    <solo>0</solo>", "    <record>0</record>", "    <monitor>1</monitor>",
        "    <gain>1</gain>", "    <panning>0</panning>",
        "   </state>",
        "   <view>",
        "    <height>96</height>",
        "    <background-color>%s</background-color>" % TRACK_BACKGROUND,
        "    <foreground-color>%s</foreground-color>" % TRACK_FOREGROUND,
        "   </view>",
        "   <controllers/>",
        "   <clips/>",
        "   <plugins>",
        plugin_element(kind, vst3_binary),
        "   </plugins>",
        "  </track>",
        " </tracks>",
        "</session>", ""])
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def vst3_module(bundle):
    found = [os.path.join(bundle, "Contents", "x86_64-linux", n)
             for n in sorted(os.listdir(os.path.join(bundle, "Contents", "x86_64-linux")))
             if n.endswith(".so")] if os.path.isdir(os.path.join(bundle, "Contents", "x86_64-linux")) else []
    check(len(found) == 1, "the VST3 bundle %s holds %d modules for x86_64-linux" % (bundle, len(found)))
    return found[0]


# ---------------------------------------------------------------------------
# The screen.

class Screen:
    """Pixels of the X server's root window (ZPixmap, 32 bits a pixel)."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = x.XOpenDisplay(display.encode())
        check(bool(self.d), "the X server %s cannot be opened" % display)

    def grab(self, left, top, width, height):
        """The rectangle as a Picture."""
        x = self.x
        img = x.XGetImage(self.d, x.XDefaultRootWindow(self.d), left, top, width, height, 0xFFFFFFFF, 2)
        check(bool(img), "the X server gave no image of %dx%d+%d+%d" % (width, height, left, top))
        # XImage on LP64: width, height, xoffset, format; data at 16; byte_order, bitmap_unit,
        # bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel from 24; the
        # three masks and obdata; then its functions, destroy_image second (at 96).
        size = (ctypes.c_int * 2).from_address(img)
        data = ctypes.c_void_p.from_address(img + 16).value
        ints = (ctypes.c_int * 7).from_address(img + 24)
        stride, bpp = ints[5], ints[6]
        try:
            check(bpp == 32 and size[0] == width and size[1] == height,
                  "the X server gave an image of %dx%d at %d bits a pixel" % (size[0], size[1], bpp))
            return Picture(ctypes.string_at(data, stride * height), stride, width, height)
        finally:
            destroy = ctypes.c_void_p.from_address(img + 96).value
            ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(destroy)(img)

    def close(self):
        self.x.XCloseDisplay(self.d)


class Picture:
    def __init__(self, raw, stride, width, height):
        self.raw, self.stride, self.width, self.height = raw, stride, width, height

    def at(self, x, y):
        i = y * self.stride + 4 * x
        return self.raw[i + 2], self.raw[i + 1], self.raw[i]

    def sample(self, step):
        return [self.at(x, y) for y in range(0, self.height, step) for x in range(0, self.width, step)]


def windows(display):
    """{id: (name, x, y, width, height)} of the mapped windows that have a name."""
    out = {}
    for w, name in aud.visible_windows(display):
        geometry = dict(line.split("=", 1) for line in aud.xdotool(display, "getwindowgeometry", "--shell", w)
                        if "=" in line)
        try:
            out[w] = (name, int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
        except (KeyError, ValueError):
            continue  # it went away between the two looks
    return out


def lighter(hex_colour):
    """QColor::lighter(150) on a colour given as #rrggbb: its HSV value times
    1.5, the saturation lowered by what the value would exceed."""
    r, g, b = (int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    hi, lo = max(r, g, b), min(r, g, b)
    s = 0 if hi == 0 else (hi - lo) * 255 // hi
    v = hi * 150 // 100
    if v > 255:
        s = max(0, s - (v - 255))
        v = 255
    # Back to RGB with the hue unchanged: scale each channel's place between min and max.
    new_lo = v - v * s // 255
    if hi == lo:
        return (v, v, v)
    return tuple(new_lo + (c - lo) * (v - new_lo) // (hi - lo) for c in (r, g, b))


# ---------------------------------------------------------------------------
# Qtractor.

class Qtractor:
    def __init__(self, exe, s, display, tmp, session_path, messages):
        self.s, self.display, self.tmp = s, display, tmp
        self.session_path = session_path
        self.messages = messages
        self.name = "qtractor-%d" % len(s.procs)
        self.proc = s.start(self.name, [exe, session_path], cwd=os.path.dirname(session_path))
        self.answered = {}

    def output(self):
        return self.s.log(self.name)

    def message_lines(self):
        try:
            with open(self.messages, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except OSError:
            return []

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure("Qtractor ended (code %s):\n%s\nits messages:\n%s"
                          % (self.proc.returncode, self.output()[-3000:], "\n".join(self.message_lines()[-20:])))

    def hung(self, what):
        shot = aud.screenshot(self.display.name, os.path.join(self.tmp, "hung.png"))
        names = ", ".join(repr(v[0]) for v in windows(self.display.name).values())
        return Failure("%s; windows on screen: %s%s\nQtractor's messages:\n%s\nits output:\n%s"
                       % (what, names or "none", "; screenshot " + shot if shot else "",
                          "\n".join(self.message_lines()[-20:]), self.output()[-3000:]))

    def answer_dialogs(self, expected):
        """Qtractor's message boxes that the test expects ("Error" about its
        engine, "Warning" about a plugin it cannot load), answered with their
        OK button (bottom right), as a user would; any other is a failure."""
        for w, (name, x, y, width, height) in windows(self.display.name).items():
            kind = name.split(" ")[0]
            if "Qtractor" not in name or kind not in ("Error", "Warning", "Information", "Question"):
                continue
            if kind not in expected:
                raise self.hung("Qtractor shows an unexpected %r box" % name)
            if w not in self.answered:
                self.answered[w] = kind
                aud.xdotool(self.display.name, "mousemove", str(x + width - 50), str(y + height - 24), "click", "1")

    def wait_for_session(self, expected_dialogs):
        """Until the main window shows the session file and the messages say
        it is open."""
        deadline = time.time() + START_TIMEOUT
        opened = 'Open session: "%s"' % self.session_path
        while True:
            self.alive()
            self.answer_dialogs(expected_dialogs)
            # The caption is the session file, or its name where Qtractor
            # keeps no file name for it (as after dropping a plugin it could
            # not load, which also marks the session modified).
            titled = any((v[0].startswith(self.session_path + " ") or v[0].startswith(SESSION_NAME + " "))
                         and "Qtractor" in v[0] for v in windows(self.display.name).values())
            if titled and any(opened in line for line in self.message_lines()):
                return
            if time.time() > deadline:
                raise self.hung("Qtractor did not open %s within %d s" % (self.session_path, START_TIMEOUT))
            time.sleep(0.2)

    def quit(self, modified=False):
        """SIGTERM, as a session logout sends; Qtractor closes as from its
        window. A session it changed on loading (a plugin it could not load
        is gone from it) makes it ask whether to save: the test answers
        Discard, the middle one of Save, Discard, Cancel."""
        self.proc.send_signal(signal.SIGTERM)
        deadline = time.time() + QUIT_TIMEOUT
        asked = False
        while self.proc.poll() is None:
            boxes = [v for v in windows(self.display.name).values() if v[0].startswith("Warning") and "Qtractor" in v[0]]
            if boxes and not asked:
                check(modified, "Qtractor asks about an unchanged session on SIGTERM")
                _, x, y, width, height = boxes[0]
                aud.xdotool(self.display.name, "mousemove", str(x + width - 137), str(y + height - 24), "click", "1")
                asked = True
            if time.time() > deadline:
                raise self.hung("Qtractor did not end within %d s of SIGTERM" % QUIT_TIMEOUT)
            time.sleep(0.2)
        code = self.proc.returncode
        check(code == 0, "Qtractor ended with code %d on SIGTERM:\n%s" % (code, self.output()[-3000:]))
        check(asked == modified, "Qtractor ended without asking about the session it had changed")

    def stop(self):
        self.s.stop(self.proc, wait=QUIT_TIMEOUT)


def qtractor_ports(s):
    return [p for p in (e2e.jack_ports(s) or []) if re.match(r"^[^:]*qtractor[^:]*:Master/(in|out)_[12]$", p)]


def alsa_sequencer():
    return os.path.exists("/dev/snd/seq")


# ---------------------------------------------------------------------------
# The checks, one format at a time.

# What a fault of the plugin's (or of its page's process, whose output is
# Qtractor's) leaves in Qtractor's output.
OUR_FAULTS = re.compile(r"X Error|assert|Segmentation|Aborted|terminate called|double free|corrupted|"
                        r"stack smashing|CRITICAL", re.IGNORECASE)


def qtractor_has_vst3(exe):
    """Whether this Qtractor was built with VST3 support: one built without
    it carries the sentence its About box then shows (qtractorMainForm::
    helpAbout, under #ifndef CONFIG_VST3), one built with it does not."""
    with open(exe, "rb") as f:
        return b"VST3 Plug-in support disabled." not in f.read()


def check_session(app, s, kind, loadable=True):
    """1: the session is open, and what Qtractor said on the way. A plugin
    that this Qtractor cannot load (a VST3 in a build without VST3) is to be
    reported as not found, in its warning box, and nothing worse."""
    expected = {"Error"} if loadable else {"Error", "Warning"}
    app.wait_for_session(expected)
    lines = app.message_lines()
    engine_failed = [line for line in lines if "engine could not be started" in line]
    ports = qtractor_ports(s)
    if engine_failed:
        check(not alsa_sequencer(), "Qtractor's engine did not start although this machine has an ALSA sequencer "
              "(/dev/snd/seq):\n" + "\n".join(lines[-20:]))
        check("/dev/snd/seq" in app.output(), "Qtractor's engine did not start, and not for want of the ALSA "
              "sequencer (its output does not name /dev/snd/seq):\n" + app.output()[-3000:])
        check(not ports, "Qtractor says its engine did not start, yet it has JACK ports: %s" % ports)
        engine = "no engine: this machine has no ALSA sequencer (/dev/snd/seq), which Qtractor's engine needs"
    else:
        deadline = time.time() + START_TIMEOUT
        while len(ports) < 4:
            app.alive()
            if time.time() > deadline:
                raise app.hung("Qtractor's engine started but its Master bus never showed four JACK ports "
                               "(it has %s)" % ports)
            time.sleep(0.2)
            ports = qtractor_ports(s)
        engine = ("the engine runs, the Master bus's JACK ports are there (%s); the audio through the plugin is "
                  "not compared by this test" % ", ".join(sorted(ports)))
    complaints = [line for line in lines if re.search(r"not found|could not|cannot|failed|error", line, re.I)
                  and line not in engine_failed]
    check(not complaints, "%s: Qtractor's messages on loading the session:\n%s" % (kind, "\n".join(complaints)))
    warnings = [line for line in app.output().splitlines() if line.startswith("Warning:")]
    if loadable:
        check(not warnings, "%s: Qtractor warned on loading the session:\n%s" % (kind, "\n".join(warnings)))
    else:
        want = "%s(0): VST3 plugin not found." % app.plugin_file
        check(warnings == ["Warning: " + want] and "Warning" in app.answered.values(),
              "%s: this Qtractor has no VST3 support, yet it did not say just %r in a warning box (it said %s)"
              % (kind, want, warnings))
        engine += "; this Qtractor is built without VST3 support: it opens the session without the plugin and " \
                  "says so (\"%s\")" % want
    ours = [line for line in app.output().splitlines() if OUR_FAULTS.search(line)]
    check(not ours, "%s: Qtractor's output while loading the session:\n%s" % (kind, "\n".join(ours)))
    return engine


def strip_label(screen, mixer):
    """The bounding box (left, top, right, bottom) of the track's label in
    the mixer: the rows and columns painted in the track's lighter
    foreground colour."""
    name, mx, my, mw, mh = mixer
    want = lighter(TRACK_FOREGROUND)
    picture = screen.grab(mx, my, mw, mh)
    hits = [(x, y) for y in range(mh) for x in range(mw)
            if all(abs(c - w) <= 8 for c, w in zip(picture.at(x, y), want))]
    if len(hits) < 200:  # the label is a bar the strip's width, a line high
        return None
    xs = sorted(x for x, _ in hits)
    ys = sorted(y for _, y in hits)
    # Trim stray pixels (an LED, anti-aliasing): the label's box holds most hits.
    left, right = xs[len(xs) // 50], xs[-1 - len(xs) // 50]
    top, bottom = ys[len(ys) // 50], ys[-1 - len(ys) // 50]
    return mx + left, my + top, mx + right, my + bottom


def open_editor(app, kind):
    """2: a double click on the plugin in the track's strip; the editor's
    window. Returns its (id, x, y, width, height)."""
    display = app.display.name
    title = "%s - %s" % (NAME, TRACK)
    deadline = time.time() + EDITOR_TIMEOUT
    screen = Screen(display)
    clicked = None
    try:
        while True:
            app.alive()
            found = windows(display)
            editor = [(w, v) for w, v in found.items() if v[0] == title or v[0].startswith(title + " ")]
            if editor:
                break
            if clicked is None:
                mixers = [v for v in found.values() if v[0].startswith("Mixer") and "Qtractor" in v[0]]
                label = strip_label(screen, mixers[0]) if mixers else None
                if label is not None:
                    left, top, right, bottom = label
                    # The strip's plugin list is right under its label (the strip's
                    # layout spacing is 4 pixels); its first item is the plugin.
                    clicked = (left + min(40, (right - left) // 2), bottom + 4 + 8)
                    aud.xdotool(display, "mousemove", str(clicked[0]), str(clicked[1]))
                    aud.xdotool(display, "click", "--repeat", "2", "--delay", "80", "1")
            if time.time() > deadline:
                raise app.hung("%s: no editor window %r within %d s (%s)" % (
                    kind, title, EDITOR_TIMEOUT,
                    "double-clicked at %d,%d" % clicked if clicked else "the mixer's strip for the track was never "
                    "found"))
            time.sleep(0.2)
    finally:
        screen.close()
    check(len(editor) == 1, "%s: %d windows titled %r" % (kind, len(editor), title))
    w, (name, x, y, width, height) = editor[0]
    return w, x, y, width, height


def check_editor(app, kind):
    w, x, y, width, height = open_editor(app, kind)
    display = app.display.name
    # The size is the editor's own: wait for Qtractor's window to take it.
    deadline = time.time() + EDITOR_TIMEOUT
    while (width, height) != EDITOR_SIZE:
        app.alive()
        if time.time() > deadline:
            raise app.hung("%s: the editor's window is %dx%d, not %dx%d" % ((kind, width, height) + EDITOR_SIZE))
        time.sleep(0.2)
        now = windows(display).get(w)
        check(now is not None, "%s: the editor's window went away" % kind)
        _, x, y, width, height = now
    # The page paints: many colours, and most of the window not the background.
    screen = Screen(display)
    try:
        deadline = time.time() + PAINT_TIMEOUT
        while True:
            app.alive()
            sample = screen.grab(x, y, width, height).sample(7)
            colours = len(set(sample))
            off = sum(1 for c in sample if max(abs(c[i] - BACKGROUND[i]) for i in range(3)) > 12)
            share = off / len(sample)
            if colours > 50 and share > 0.5:
                break
            if time.time() > deadline:
                raise app.hung("%s: the editor's window shows %d colours, %.0f%% of it off the background: the page "
                               "never painted" % (kind, colours, 100 * share))
            time.sleep(0.3)
    finally:
        screen.close()
    said = "%dx%d at %d,%d, %d colours, %.0f%% off the background" % (width, height, x, y, colours, 100 * share)
    if kind == "LV2":
        page = [v for v in windows(display).values() if v[0] == "zarnet-webview"]
        check(any(v[1:] == (x, y, width, height) for v in page),
              "LV2: the page's window is not where the editor is: %s" % page)
        said += "; the page's own window at the same place and size"
    ours = [line for line in app.output().splitlines() if OUR_FAULTS.search(line)]
    check(not ours, "%s: Qtractor's output with the editor open:\n%s" % (kind, "\n".join(ours)))
    return said


def run_format(kind, exe, bundle, s, display, tmp):
    work = os.path.join(tmp, kind.lower())
    os.makedirs(work)
    # Only our bundle is to be found: a private LV2_PATH (with the system's
    # vocabularies, which name the port and UI classes) and VST3_PATH.
    lv2, vst3 = os.path.join(work, "lv2"), os.path.join(work, "vst3")
    os.makedirs(lv2)
    os.makedirs(vst3)
    aud.copy_vocabularies(lv2)
    link = os.path.join(lv2 if kind == "LV2" else vst3, os.path.basename(bundle.rstrip("/")))
    os.symlink(os.path.abspath(bundle), link)
    s.env["LV2_PATH"] = lv2
    s.env["VST3_PATH"] = vst3
    messages = write_options(s.home, work)
    session = write_session(os.path.join(work, "session"), kind, vst3_module(link) if kind == "VST3" else None)
    results = []
    loadable = kind == "LV2" or qtractor_has_vst3(exe)
    app = Qtractor(exe, s, display, work, session, messages)
    app.plugin_file = vst3_module(link) if kind == "VST3" else rig.URI
    steps = [("1. Qtractor loads the session with the plugin" if loadable else
              "1. Qtractor without VST3 support opens the session and reports the plugin missing",
              lambda: check_session(app, s, kind, loadable))]
    if loadable:
        steps.append(("2. the editor opens from the mixer and paints", lambda: check_editor(app, kind)))
    else:
        log("NOTE: %s, 2. the editor: not tested, this Qtractor cannot load a VST3" % kind)
    steps.append(("3. Qtractor ends on SIGTERM", lambda: app.quit(modified=not loadable)))
    try:
        for name, step in steps:
            t0 = time.time()
            try:
                said = step()
                results.append(True)
                log("PASS: %s, %s (%.1f s)%s" % (kind, name, time.time() - t0, ": " + said if said else ""))
            except Failure as e:
                results.append(False)
                log("FAIL: %s, %s: %s" % (kind, name, e))
                if name.startswith("1."):
                    log("FAIL: %s: the other steps not run, Qtractor did not open the session" % kind)
                    results.append(False)
                    break
    finally:
        app.stop()
    return results


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1])
        return 2
    exe, lv2_bundle, vst3_bundle = sys.argv[1:]
    if not shutil.which(exe):
        print("SKIP: Qtractor is not installed (%s)" % exe)
        return 77
    exe = shutil.which(exe)
    for path, what in ((os.path.join(lv2_bundle, "manifest.ttl"), "the LV2 bundle"),
                       (os.path.join(vst3_bundle, "Contents"), "the VST3 bundle")):
        if not os.path.exists(path):
            print("FAIL: no %s at %s" % (what, path))
            return 1
    tmp = tempfile.mkdtemp(prefix="zarnet-qtractor-")
    s = e2e.Session(tmp)
    display = None
    results = []
    started = time.time()
    try:
        try:
            e2e.start_jack(s)
            display = aud.Display(os.path.join(tmp, "xvfb.log"))
        except e2e.Skip as e:
            print("SKIPPED: " + str(e))
            return 77
        except Failure as e:
            print("SKIPPED: no X server could be started here: %s" % e)
            return 77
        s.env["DISPLAY"] = display.name
        s.env["QT_QPA_PLATFORM"] = "xcb"
        if not alsa_sequencer():
            log("NOTE: no ALSA sequencer here (/dev/snd/seq): Qtractor runs without its engine, so nothing is "
                "processed and its transport does not move; the audio and the LFO on the song are not tested")
        for kind, bundle in (("LV2", lv2_bundle), ("VST3", vst3_bundle)):
            results += run_format(kind, exe, bundle, s, display, tmp)
    finally:
        s.close()
        if display is not None:
            display.close()
    failed = results.count(False)
    if failed:
        log("files kept in " + tmp)
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    log("%d passed, %d failed (%.0f s)" % (len(results) - failed, failed, time.time() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
