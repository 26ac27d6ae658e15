#!/usr/bin/env python3
"""The LV2 plugin's own editor in jalv.gtk3, worked with the mouse as a user
works it, on an X server (Xvfb) and a JACK server (dummy backend) of the
test's own.

jalv.gtk3 1.6.6 runs the plugin with its own editor (the X11 UI, embedded by
suil) and `-d`. With xdotool the test drags a knob, picks a Note in the menu's
list, switches Bypass on, double-clicks the knob back to its default and
switches Bypass off: that set over and over (see SESSIONS), in two jalv
sessions, the second one loading the state the first one saved last. After
every action the page shows what the action set, and no other control moves;
after each drag and Note choice, and again after Bypass on and the
double-click, jalv's ports, the plugin's values and the page agree.

What jalv 1.6.6 lets one see, and so what the test looks at:
- `-d` prints the atom messages between the plugin and its UI, and the
  transport (jalv.c, jalv_ui_write and jalv_update: only the protocol
  atom:eventTransfer is printed). A UI's write to a control port (protocol
  0) is not printed, so the dump cannot show the editor's writes; it shows
  that the editor sends the plugin no message of its own (the only UI =>
  plugin message is jalv's own patch:Get when it opens the UI), that the
  plugin tells its UI nothing about the six values through its out port (they
  are ports, not properties), and that jalv told the plugin of every start
  of the transport the test's audio needs.
- jalv's ports: the state that jalv saves through File > Save (as a user
  saves it: the menu, the folder dialog). jalv writes its own port buffers
  there, the very floats the plugin's ports point at, beside the plugin's own
  state, which holds the values the plugin runs. At start jalv prints its
  port values; those are the first ones checked.
- The plugin's running values: the plugin state in the same save, and the
  sound. The state's values lie within the ports' own tolerance (a
  millionth of the range, the smallest move the plugin counts) of jalv's
  ports, and the sound is what the plugin runs: the test's JACK probe plays
  a signal through jalv while it runs the song, and the recording equals
  zarnet-render's output at the state's values to within 1e-6, as in
  jalv_test.py. The plugin keeps its parameters as 0..1 floats, so it runs
  900 Hz as 899.9998: how far the sound lies from the renderer's at jalv's
  exact port floats is printed at the end.
- The page: the screen. A knob's value is the angle of its pointer (to within
  1 % of its travel; the page's own value after a drag is what its drag
  rule gives for the pixels dragged: 180 face pixels for a full sweep), the
  on/off button is gold while the plugin is on, and the Note menu's face is
  compared with what it showed for each choice before.
- ui:touch: jalv 1.6.6 does not offer it. suil adds the feature only for a
  host that gives it a touch function (suil_host_set_touch_func), which jalv
  1.6.6 never does, so there is no touch to see here; the editor's writes
  reach the ports without it.

Everything waits for what it needs (a window mapped at its size, the page
painted and following the plugin, a menu's list shown, the item under the
pointer lit, a dialog open or gone), never for a fixed time.

Exit code 77 (a skip for ctest) only when no X server or JACK server can
start here.

usage: jalv_editor_test.py <jack-probe> <zarnet-render> <bundle.lv2>
"""
import ctypes
import ctypes.util
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import rig  # noqa: E402
from rig import check  # noqa: E402
import app_e2e_test as e2e  # noqa: E402  (its JACK server, its Xvfb start, its process handling)
import jalv_test  # noqa: E402  (its JACK probe run)

RATE = e2e.RATE
PERIOD = e2e.PERIOD
CLIENT = jalv_test.CLIENT          # the JACK name jalv_test.play() plays through
TEMPO = jalv_test.TEMPO
AUDIO_TOLERANCE = jalv_test.TOLERANCE
SESSIONS = (25, 25)                # repeats of the set of actions in each jalv session
WAIT = 40.0                        # the longest any one condition may take on a busy machine
FACE_W, FACE_H = 900, 560          # the face at scale 1, in screen pixels
MAIN_TITLE = "Velmora Zarnet Lite"
KNOBS = ("freq", "res", "depth", "mix")
NOTES = 8
DRAG_PX = 180.0                    # face pixels for a knob's full sweep
A0, SWEEP = -2.36, 4.72            # knob travel: radians from the top, clockwise
POINTER_TOLERANCE = 0.01           # share of a knob's travel the pointer is read to (2.7 degrees)
SEED = 20240


def minimum(pid):
    return rig.PARAMETERS[pid][1]


def maximum(pid):
    return rig.PARAMETERS[pid][2]


def default(pid):
    return rig.PARAMETERS[pid][3]


def travel_of(pid, value):
    """Where a value sits along a knob's travel, 0..1, as the page reckons it."""
    lo, hi = minimum(pid), maximum(pid)
    if pid == "freq":
        return math.log(value / lo) / math.log(hi / lo)
    return (value - lo) / (hi - lo)


def value_at(pid, t):
    t = min(max(t, 0.0), 1.0)
    lo, hi = minimum(pid), maximum(pid)
    if pid == "freq":
        return lo * math.pow(hi / lo, t)
    return lo + (hi - lo) * t


def port_tolerance(pid, value):
    """How far a port may lie from the page's value: the plugin writes the
    shortest decimal within a millionth of the range, and the port keeps a
    float."""
    return 1e-6 * (maximum(pid) - minimum(pid)) + abs(value) * 2.0 ** -22


class Failure(rig.Failure):
    pass


# ---- the X server, through Xlib -------------------------------------------

class _Funcs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", _Funcs)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Window:
    def __init__(self, wid, name, x, y, w, h, override):
        self.id, self.name, self.x, self.y, self.w, self.h, self.override = wid, name, x, y, w, h, override

    def __repr__(self):
        return "0x%x %r %dx%d+%d+%d%s" % (self.id, self.name, self.w, self.h, self.x, self.y,
                                          " (popup)" if self.override else "")


class Shot:
    """A grab of a screen area; px() takes coordinates inside that area."""

    def __init__(self, raw, stride, x0, y0, w, h):
        self.raw, self.stride, self.x0, self.y0, self.w, self.h = raw, stride, x0, y0, w, h

    def px(self, x, y):
        i = int(y) * self.stride + 4 * int(x)
        raw = self.raw
        return raw[i + 2], raw[i + 1], raw[i]

    def crop(self, x0, y0, x1, y1):
        return b"".join(self.raw[y * self.stride + 4 * x0:y * self.stride + 4 * x1] for y in range(y0, y1))

    def png(self, path):
        rows = []
        for y in range(self.h):
            line = self.raw[y * self.stride:y * self.stride + 4 * self.w]
            rgb = bytearray(3 * self.w)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(b"\0" + bytes(rgb))

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


class Display:
    """One connection to the test's X server: its windows and its pixels."""

    def __init__(self, name):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        # A window may go between listing it and asking about it (a menu that
        # closes): Xlib's own handler would end the test for that.
        self._handler = _ERROR_HANDLER(lambda d, e: 0)
        x.XSetErrorHandler(self._handler)
        self.d = x.XOpenDisplay(name.encode())
        if not self.d:
            raise e2e.Skip("the X server %s cannot be opened" % name)
        self.root = x.XDefaultRootWindow(self.d)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None

    def intern(self, names):
        for n in names:
            self.x.XInternAtom(self.d, n.encode(), 0)
        self.x.XSync(self.d, 0)

    def _children(self, wid):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, wid, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def _window(self, wid):
        a = _Attributes()
        if not self.x.XGetWindowAttributes(self.d, wid, ctypes.byref(a)) or a.map_state != 2:
            return None  # gone, unmapped or inside an unmapped window
        name = ctypes.c_char_p()
        text = ""
        if self.x.XFetchName(self.d, wid, ctypes.byref(name)) and name.value is not None:
            text = name.value.decode("utf-8", "replace")
            self.x.XFree(name)
        ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.d, wid, self.root, 0, 0, ctypes.byref(ax), ctypes.byref(ay),
                                     ctypes.byref(child))
        return Window(wid, text, ax.value, ay.value, a.width, a.height, bool(a.override_redirect))

    def top_windows(self):
        """The root's visible children, bottom to top."""
        return [w for w in (self._window(c) for c in self._children(self.root)) if w]

    def descendants(self, wid):
        out = []
        for c in self._children(wid):
            w = self._window(c)
            if w:
                out.append(w)
                out += self.descendants(c)
        return out

    def grab(self, x0, y0, w, h):
        img = self.x.XGetImage(self.d, self.root, x0, y0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        check(bool(img), "the screen cannot be read at %dx%d+%d+%d" % (w, h, x0, y0))
        im = img.contents
        check(im.bits_per_pixel == 32, "the screen has %d bits per pixel, not 32" % im.bits_per_pixel)
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        stride = im.bytes_per_line
        im.f.destroy_image(ctypes.cast(img, ctypes.c_void_p))
        return Shot(raw, stride, x0, y0, w, h)


# Atoms that a desktop's window manager creates. The framework inside the
# plugin looks several up without creating them and then uses them; on a bare
# server they must exist before its first window. The test's own connection
# stays open to the end, so the server never resets and they stay.
WM_ATOMS = ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
            "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS", "_NET_WM_STATE_SKIP_TASKBAR")


def start_x(s):
    """Xvfb, tall enough for jalv's Save State dialog to fit whole."""
    if not shutil.which("Xvfb"):
        raise e2e.Skip("Xvfb is not installed")
    why = e2e.xvfb.start(s, screen="1280x1024x24", wait_seconds=20)
    if why is not None:
        raise e2e.Skip("no X server could be started here: " + why)
    display = Display(s.env["DISPLAY"])
    display.intern(WM_ATOMS)
    return display


# ---- looking at the face ---------------------------------------------------

def is_gold(p):
    r, g, b = p
    return r > 120 and r - b > 50 and g > 80 and r >= g


def is_accent(p):
    r, g, b = p
    return b > 150 and b - r > 30 and g > 130


def is_ring(p):
    """The knob's track (a faint bronze line) or its lit arc."""
    r, g, b = p
    return is_accent(p) or (r - b >= 12 and r >= 40)


def is_tide_board(p):
    """The Note menu's dark blue face."""
    r, g, b = p
    return b - r >= 15 and 20 <= b <= 100 and g < b


def runs(flags, least=1):
    """(first, last) of each run of at least `least` true flags."""
    out, start = [], None
    for i, f in enumerate(list(flags) + [False]):
        if f and start is None:
            start = i
        elif not f and start is not None:
            if i - start >= least:
                out.append((start, i - 1))
            start = None
    return out


def fit_circle(points):
    """Least-squares circle (Kasa): centre and radius."""
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    suu = svv = suv = suuu = svvv = suvv = svuu = 0.0
    for x, y in points:
        u, v = x - mx, y - my
        suu += u * u
        svv += v * v
        suv += u * v
        suuu += u ** 3
        svvv += v ** 3
        suvv += u * v * v
        svuu += v * u * u
    det = suu * svv - suv * suv
    check(abs(det) > 1e-9, "a knob's ring cannot be found")
    bu, bv = (suuu + suvv) / 2, (svvv + svuu) / 2
    uc = (bu * svv - bv * suv) / det
    vc = (suu * bv - suv * bu) / det
    return mx + uc, my + vc, math.sqrt(uc * uc + vc * vc + (suu + svv) / n)


class Face:
    """Where the face's controls are on the screen, found in a picture of it
    (the chassis is drawn at a fixed 900 x 560, so this holds for a session),
    and what a picture shows them set to."""

    PLATE = (370, 532)    # the plate's rows, from the chassis's layout
    HEADER = (0, 54)

    def __init__(self, shot):
        self.knobs = {}
        plate = range(*self.PLATE)
        columns = [sum(1 for y in plate if is_gold(shot.px(x, y))) for x in range(FACE_W)]
        caps = runs([c >= 5 for c in columns], least=25)
        check(len(caps) == len(KNOBS), "the plate shows %d knob caps, not %d" % (len(caps), len(KNOBS)))
        for pid, (x0, x1) in zip(KNOBS, caps):
            ys = [y for y in plate if any(is_gold(shot.px(x, y)) for x in range(x0, x1 + 1, 2))]
            cx, cy = (x0 + x1) / 2.0, (ys[0] + ys[-1]) / 2.0
            for _ in range(3):
                pts = [(x, y) for y in range(int(cy) - 34, int(cy) + 35) for x in range(int(cx) - 34, int(cx) + 35)
                       if 24 <= math.hypot(x - cx, y - cy) <= 31.5 and is_ring(shot.px(x, y))]
                check(len(pts) > 200, "the %s knob's ring is not drawn" % pid)
                cx, cy, radius = fit_circle(pts)
            check(abs(radius - 27.75) < 1.5, "the %s knob's ring has a radius of %.1f px" % (pid, radius))
            self.knobs[pid] = (cx, cy)

        boards = runs([sum(1 for y in plate if is_tide_board(shot.px(x, y))) >= 20 for x in range(FACE_W)], least=60)
        check(len(boards) == 1, "the plate shows %d Note menus" % len(boards))
        x0, x1 = boards[0]
        ys = [y for y in plate if sum(1 for x in range(x0, x1 + 1) if is_tide_board(shot.px(x, y))) > (x1 - x0) // 2]
        self.note = (x0, ys[0], x1, ys[-1])
        check(self.knobs["depth"][0] < x0 and x1 < self.knobs["mix"][0], "the Note menu is not between Depth and Mix")

        header = range(*self.HEADER)
        dense = [sum(1 for y in header if is_gold(shot.px(x, y))) >= 12 for x in range(FACE_W // 2, FACE_W)]
        pills = runs(dense, least=20)
        check(len(pills) == 1, "the header shows %d gold buttons (the on/off button should be on)" % len(pills))
        x0, x1 = (p + FACE_W // 2 for p in pills[0])
        ys = [y for y in header if sum(1 for x in range(x0, x1 + 1) if is_gold(shot.px(x, y))) > (x1 - x0) // 2]
        self.power = (x0, ys[0], x1, ys[-1])
        # A spot on the picture: a click there takes the focus from a menu.
        self.picture = (FACE_W // 8, (self.HEADER[1] + self.PLATE[0]) // 2)

    def layout(self):
        return (tuple((round(x), round(y)) for x, y in self.knobs.values()), self.note, self.power)

    def shown(self, shot):
        """What the picture shows: knob travel, bypass, the Note menu's face.
        None where the face is not (fully) on the screen."""
        seen = {}
        for pid, (cx, cy) in self.knobs.items():
            ring = 0
            for k in range(0, 360, 6):
                a = math.radians(k)
                if -135 < ((k + 180) % 360) - 180 < 135:
                    ring += is_ring(shot.px(round(cx + 27.75 * math.sin(a)), round(cy - 27.75 * math.cos(a))))
            if ring < 40:
                return None
            # The pointer: a short dark stroke on the gold cap, from 7 to 19
            # px out. Its direction is the long axis of its pixels (which
            # needs no exact centre), pointing away from the centre.
            dots = []
            for y in range(int(cy) - 21, int(cy) + 22):
                for x in range(int(cx) - 21, int(cx) + 22):
                    if 5 <= math.hypot(x - cx, y - cy) <= 20.5:
                        r, g, b = shot.px(x, y)
                        if r < 60 and g < 45:
                            dots.append((x, y, 60.0 - r))
            weight = sum(d[2] for d in dots)
            if len(dots) < 12:
                return None
            mx = sum(d[0] * d[2] for d in dots) / weight
            my = sum(d[1] * d[2] for d in dots) / weight
            sxx = sum(d[2] * (d[0] - mx) ** 2 for d in dots) / weight
            syy = sum(d[2] * (d[1] - my) ** 2 for d in dots) / weight
            sxy = sum(d[2] * (d[0] - mx) * (d[1] - my) for d in dots) / weight
            if sxx + syy < 4.0:
                return None               # a blot, not a stroke
            phi = 0.5 * math.atan2(2 * sxy, sxx - syy)
            vx, vy = math.cos(phi), math.sin(phi)
            if vx * (mx - cx) + vy * (my - cy) < 0:
                vx, vy = -vx, -vy
            angle = math.atan2(vx, -vy)
            seen[pid] = (angle - A0) / SWEEP
        x0, y0, x1, y1 = self.power
        inner = [shot.px(x, y) for y in range(y0 + 3, y1 - 2) for x in range(x0 + 4, x1 - 3)]
        gold = sum(1 for p in inner if is_gold(p)) / float(len(inner))
        dark = sum(1 for p in inner if max(p) < 90) / float(len(inner))
        if gold > 0.5:
            seen["bypass"] = 0        # gold: the plugin is on
        elif dark > 0.5 and gold < 0.05:
            seen["bypass"] = 1
        else:
            return None               # the button easing from one to the other, or something in front of it
        x0, y0, x1, y1 = self.note
        if sum(1 for x in range(x0, x1) if is_tide_board(shot.px(x, (y0 + y1) // 2 + 8))) < (x1 - x0) // 3:
            return None
        seen["div"] = shot.crop(x0 + 5, y0 + 5, x1 - 20, y1 - 4)
        return seen


def differing(a, b):
    """How many pixels of two crops of the same size differ clearly."""
    if len(a) != len(b):
        return len(a) // 4
    return sum(1 for i in range(0, len(a), 4)
               if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 48)


SAME_FACE, OTHER_FACE = 3, 12      # differing pixels: the same text, another text


# ---- jalv and the test's session ------------------------------------------

class Run:
    def __init__(self, s, display, probe, renderer, bundle):
        self.s, self.display, self.probe, self.renderer, self.bundle = s, display, probe, renderer, bundle
        self.states = os.path.join(s.tmp, "states")     # jalv's folder: its Save dialog opens there
        self.kept = os.path.join(s.tmp, "kept")
        os.makedirs(self.states)
        os.makedirs(self.kept)
        self.saves = 0
        self.plays = 0
        self.notes = {}       # Note choice -> what the menu's face looked like
        self.rng = random.Random(SEED)
        self.alignment = None
        self.signal = short_signal()
        self.largest_gap = (0.0, None)      # the largest port/plugin difference seen, for the log
        self.largest_port_sound = (0.0, None)   # and the sound's largest difference at the port values
        self.pointer_error = 0.0            # and the largest error of a knob's value read from the screen
        self.jalv = None

    # -- processes ----------------------------------------------------------

    def xdo(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.s.env, capture_output=True, text=True,
                           timeout=30)
        check(r.returncode == 0, "xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr))
        return r.stdout

    def wait(self, what, condition, timeout=WAIT):
        deadline = time.time() + timeout
        while True:
            got = condition()
            if got:
                return got
            if self.jalv is not None and self.jalv.poll() is not None:
                self.fail("jalv ended (code %s) while waiting for %s:\n%s" % (self.jalv.returncode, what,
                                                                            self.s.log("jalv")))
            if time.time() > deadline:
                self.fail("waited %.0f s for %s" % (timeout, what))
            time.sleep(0.02)

    def fail(self, message):
        try:
            path = os.path.abspath("jalv_editor_failure.png")
            self.display.grab(0, 0, 1280, 1024).png(path)
            message += "\n(the screen at that moment: %s)" % path
        except Exception:  # noqa: BLE001  (the message matters more than the picture)
            pass
        raise Failure(message)

    def start_jalv(self, load=None):
        env = self.s.env
        env["LV2_PATH"] = os.path.dirname(self.bundle) + ":/usr/lib/lv2"
        env["GSETTINGS_BACKEND"] = "memory"   # no desktop settings service here
        env["NO_AT_BRIDGE"] = "1"             # nor an accessibility bus
        env["GDK_BACKEND"] = "x11"
        # stdbuf: jalv's dump goes to a file as it happens, not in blocks.
        # --jack-name, not -n: jalv.gtk3 1.6.6 gives -n to both "no menu" and
        # "JACK name", and the test needs the menu.
        args = ["stdbuf", "-oL", "jalv.gtk3", "-d", "-x", "--jack-name=" + CLIENT]
        args += ["-l", load] if load else [rig.URI]
        self.jalv = self.s.start("jalv", args, cwd=self.states)
        self.wait("jalv's JACK ports", lambda: CLIENT + ":audio_out_2" in (e2e.jack_ports(self.s) or []))

        def mapped():
            mains = [w for w in self.display.top_windows() if w.name == MAIN_TITLE]
            if not mains:
                return None
            views = [w for w in self.display.descendants(mains[0].id)
                     if w.name == "zarnet-webview" and (w.w, w.h) == (FACE_W, FACE_H)]
            return (mains[0], views[0]) if views else None
        self.main, view = self.wait("jalv's window with the editor in it at %dx%d" % (FACE_W, FACE_H), mapped)
        self.fx, self.fy = view.x, view.y
        check(self.fy > self.main.y, "jalv's window has no menu bar above the editor")

        # The page painted: its controls found twice at the same places.
        last = [None]

        def painted():
            try:
                face = Face(self.look())
            except (rig.Failure, IndexError, ValueError, ZeroDivisionError):
                return None           # not all of it drawn yet
            same = last[0] is not None and last[0].layout() == face.layout()
            last[0] = face
            return face if same else None
        self.face = self.wait("the page painted with its controls", painted)

        # The page follows the plugin: its picture moves with the live
        # values the plugin sends (and until the first of them comes, the page
        # would not pass a change on).
        sx0, sy0, sx1, sy1 = 20, 70, 880, 360
        first = self.look().crop(sx0, sy0, sx1, sy1)
        self.wait("the page's picture to move with the plugin's live values",
                  lambda: self.look().crop(sx0, sy0, sx1, sy1) != first)

        return self.initial_ports()

    def initial_ports(self):
        """The values jalv prints for its ports once it has set them up."""
        def printed():
            got = dict(re.findall(r"^(\w+) = (-?[0-9.]+)$", whole_log(self.s, "jalv"), re.M))
            return got if all(p in got for p in rig.PARAMETERS) else None
        got = self.wait("jalv's list of its port values", printed)
        return {p: float(got[p]) for p in rig.PARAMETERS}

    def quit_jalv(self):
        """File > Quit, as a user leaves jalv."""
        self.menu_item(1, "Quit")
        try:
            code = self.jalv.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("jalv did not quit from its File menu")
        check(code == 0, "jalv quit with code %d:\n%s" % (code, self.s.log("jalv")))
        self.jalv = None

    # -- the screen ---------------------------------------------------------

    def look(self):
        return self.display.grab(self.fx, self.fy, FACE_W, FACE_H)

    def at(self, x, y):
        return int(round(self.fx + x)), int(round(self.fy + y))

    def settle(self, want, acting=None, what="the page"):
        """Waits until the face shows `want`; a control other than `acting`
        must show its value in every picture on the way (nothing else moves,
        nothing goes back)."""
        learned = [None]

        def matches():
            seen = self.face.shown(self.look())
            if seen is None:
                return False          # a dialog or a list still in front, the face not drawn yet, a button easing
            wrong = []
            for pid, value in want.items():
                if pid in KNOBS:
                    ok = abs(seen[pid] - travel_of(pid, value)) <= POINTER_TOLERANCE
                elif pid == "bypass":
                    ok = seen["bypass"] == int(value)
                else:
                    ok = self.note_is(seen["div"], int(value), learned)
                    if ok is None:
                        return False  # a choice shown for the first time, not yet seen to hold still
                if not ok:
                    wrong.append(pid)
            for pid in wrong:
                if pid != acting:
                    self.fail("%s: the page shows %s at %s while it should show %s" % (
                        what, pid, self.describe(pid, seen), want[pid]))
            if not wrong:
                for pid in KNOBS:
                    self.pointer_error = max(self.pointer_error, abs(seen[pid] - travel_of(pid, want[pid])))
            return not wrong
        self.wait("%s to show %s" % (what, self.wanted(want, acting)), matches)
        if learned[0] is not None:
            self.notes[learned[0][0]] = learned[0][1]

    def note_is(self, crop, value, learned):
        """Whether the Note menu's face is the one it showed for `value`
        before; for a choice it has not shown yet, a face unlike every other
        one's that holds still across two pictures. None: not known yet."""
        known = self.notes.get(value)
        if known is not None:
            return differing(crop, known) <= SAME_FACE
        for face in self.notes.values():
            if differing(crop, face) < OTHER_FACE:
                return False          # another choice's face
        if learned[0] is not None and learned[0][0] == value and differing(learned[0][1], crop) == 0:
            return True
        learned[0] = (value, crop)
        return None

    def describe(self, pid, seen):
        if pid in KNOBS:
            return "%.6g (%.2f %% of its travel)" % (value_at(pid, seen[pid]), 100 * seen[pid])
        if pid == "bypass":
            return {0: "0 (the button On)", 1: "1 (the button Off)"}[seen["bypass"]]
        for value, face in sorted(self.notes.items()):
            if differing(seen["div"], face) <= SAME_FACE:
                return "the face it showed for %d" % value
        return "a face it has not shown before"

    @staticmethod
    def wanted(want, acting):
        if acting is not None:
            return "%s = %s" % (acting, want[acting])
        return ", ".join("%s = %.6g" % kv for kv in sorted(want.items()))

    # -- the user's actions ---------------------------------------------------

    def drag(self, pid, pixels, page):
        """Drags a knob up (pixels > 0) or down in small steps, as a hand
        does; returns the value the page's drag rule gives for it."""
        cx, cy = self.face.knobs[pid]
        x, y = self.at(cx, cy)
        want = dict(page)
        want[pid] = value_at(pid, travel_of(pid, page[pid]) + pixels / DRAG_PX)
        self.xdo("mousemove", x, y)
        self.xdo("mousedown", 1)
        steps = max(3, int(abs(pixels) // 6))
        for i in range(1, steps + 1):
            self.xdo("mousemove", x, y - int(round(pixels * i / float(steps))))
            time.sleep(0.015)   # a hand's pace between moves inside the drag
        # Let go only once the page has followed the last move.
        self.settle(want, pid, "dragging %s by %+d px" % (pid, pixels))
        self.xdo("mouseup", 1)
        self.settle(want, pid, "letting go of %s" % pid)
        return want[pid]

    def double_click(self, pid, page):
        cx, cy = self.face.knobs[pid]
        x, y = self.at(cx, cy)
        self.xdo("mousemove", x, y, "click", "--repeat", 2, "--delay", 60, 1)
        want = dict(page)
        want[pid] = default(pid)
        self.settle(want, pid, "double-clicking %s" % pid)

    def power(self, page, bypass):
        x0, y0, x1, y1 = self.face.power
        x, y = self.at((x0 + x1) / 2.0, (y0 + y1) / 2.0)
        self.xdo("mousemove", x, y, "click", 1)
        want = dict(page)
        want["bypass"] = bypass
        self.settle(want, "bypass", "Bypass %s" % ("on" if bypass else "off"))

    def popup(self, known, what, near):
        """A list or menu the click opened: a new popup window over or
        beside the point it was opened from (x, y on the screen)."""
        x, y = near

        def shown():
            new = [w for w in self.display.top_windows() if w.override and w.id not in known and w.h > 20
                   and w.x - 4 <= x <= w.x + w.w + 4 and w.y - 60 <= y <= w.y + w.h + 60]
            return new[-1] if new else None
        return self.wait(what, shown)

    def lit_rows(self, win):
        """The rows of a list's lit (selected or hovered) item."""
        shot = self.display.grab(win.x, win.y, win.w, win.h)
        flags = []
        for y in range(win.h):
            lit = 0
            for x in range(4, win.w - 4, 3):
                r, g, b = shot.px(x, y)
                lit += b > 170 and r < 110 and b - r > 90
            flags.append(lit > (win.w - 8) // 6)
        band = runs(flags, least=8)
        return band[0] if len(band) == 1 else None

    def lit_row(self, win, rows):
        """Which of a list's `rows` (even rows over the window's height) is
        lit, selected or under the pointer; None while none clearly is."""
        band = self.lit_rows(win)
        if band is None:
            return None
        pitch = win.h / float(rows)
        middle = (band[0] + band[1]) / 2.0
        row = int(middle // pitch)
        # The band sits inside its row: a row that is lit, not a list caught scrolling.
        return row if 0 <= row < rows and abs(middle - (row + 0.5) * pitch) < pitch / 4 else None

    def choose_note(self, value, page):
        before = {w.id for w in self.display.top_windows()}
        x0, y0, x1, y1 = self.face.note
        x, y = self.at((x0 + x1) / 2.0, (y0 + y1) / 2.0)
        self.xdo("mousemove", x, y, "click", 1)
        popup = self.popup(before, "the Note menu's list", (x, y))
        check(popup.h >= NOTES * 12, "the Note menu's list is %d px tall for %d choices" % (popup.h, NOTES))
        # The list opens with the menu's choice lit: its rows are where the test reckons.
        current = int(page["div"])
        self.wait("the Note list to light its current choice %d" % current,
                  lambda: self.lit_row(popup, NOTES) == current)
        pitch = popup.h / float(NOTES)
        self.xdo("mousemove", popup.x + popup.w // 2, int(popup.y + (value + 0.5) * pitch))
        self.wait("the Note list to light choice %d under the pointer" % value,
                  lambda: self.lit_row(popup, NOTES) == value)
        self.xdo("click", 1)
        self.wait("the Note list to close", lambda: popup.id not in {w.id for w in self.display.top_windows()})
        want = dict(page)
        want["div"] = value
        self.settle(want, "div", "choosing Note %d" % value)
        # Back to the picture, so the keys are the host's again.
        self.xdo("mousemove", *self.at(*self.face.picture))
        self.xdo("click", 1)
        self.settle(want, None, "clicking the picture")

    def menu_item(self, index, label):
        """jalv's File menu: Save (0) or Quit (1)."""
        bar = self.display.grab(self.main.x, self.main.y, 200, self.fy - self.main.y)
        mid = bar.h // 2
        ink = runs([sum(1 for dy in range(-4, 5) if max(bar.px(x, mid + dy)) < 110) > 0 for x in range(bar.w)])
        words = []
        for a, b in ink:
            if words and a - words[-1][1] <= 6:
                words[-1] = (words[-1][0], b)
            else:
                words.append((a, b))
        check(words, "jalv's menu bar shows no menu")
        before = {w.id for w in self.display.top_windows()}
        x, y = self.main.x + (words[0][0] + words[0][1]) // 2, self.main.y + mid
        self.xdo("mousemove", x, y, "click", 1)
        menu = self.popup(before, "jalv's File menu", (x, y))
        self.xdo("mousemove", menu.x + menu.w // 3, int(menu.y + (index + 0.5) * menu.h / 2.0))
        self.wait("jalv's File menu to light %s" % label, lambda: self.lit_row(menu, 2) == index)
        self.xdo("click", 1)

    # -- what jalv and the plugin hold ----------------------------------------

    def save(self):
        """File > Save into a new folder; returns jalv's port values and the
        plugin's own values from that state."""
        self.saves += 1
        name = "state-%04d" % self.saves
        self.menu_item(0, "Save")

        def dialog():
            found = [w for w in self.display.top_windows() if w.name == "Save State"]
            return found[0] if found else None
        box = self.wait("jalv's Save State dialog", dialog)
        self.xdo("windowfocus", "--sync", box.id)
        self.xdo("key", "alt+n", "ctrl+a")
        self.xdo("type", "--delay", 15, name)

        # The dialog's Save button (bottom right) takes a click once the
        # dialog has seen the name: its label turns from grey to black.
        def save_button():
            w, h = 110, 50
            shot = self.display.grab(box.x + box.w - w, box.y + box.h - h, w, h)
            ink = [(x, y) for y in range(h) for x in range(w) if max(shot.px(x, y)) < 90]
            if len(ink) < 15:
                return None
            xs, ys = [p[0] for p in ink], [p[1] for p in ink]
            return shot.x0 + (min(xs) + max(xs)) // 2, shot.y0 + (min(ys) + max(ys)) // 2
        x, y = self.wait("the Save State dialog to take the name %s" % name, save_button)
        self.xdo("mousemove", x, y, "click", 1)
        # jalv saves before it closes the dialog.
        self.wait("the Save State dialog to close", lambda: dialog() is None)
        folder = os.path.join(self.states, name)
        check(os.path.isfile(os.path.join(folder, "state.ttl")),
              "jalv saved no state in %s: %s" % (folder, os.listdir(self.states)))
        with open(os.path.join(folder, "state.ttl")) as f:
            text = f.read()
        kept = os.path.join(self.kept, name)
        shutil.move(folder, kept)       # the dialog's folder stays empty
        ports = {sym: float(v) for sym, v in re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value ([-+0-9.eE]+)', text)}
        for pid in rig.PARAMETERS:
            check(pid in ports, "jalv saved no value for its port %s:\n%s" % (pid, text))
        check(re.search(r"PortsHoldValues>\s+true", text), "the plugin's state does not say the ports hold the values")
        held = rig.held_values(rig.state_xml_from_lv2(text))
        return kept, ports, held

    def verify(self, page, what, audio):
        """jalv's ports, the plugin's values and the page agree."""
        kept, ports, held = self.save()
        for pid in rig.PARAMETERS:
            want = page[pid]
            check(abs(ports[pid] - want) <= port_tolerance(pid, want),
                  "%s: jalv's port %s holds %r, the page %r" % (what, pid, ports[pid], want))
            check(pid in held, "%s: the plugin's state has no %s" % (what, pid))
            gap = abs(held[pid] - ports[pid])
            check(gap <= port_tolerance(pid, ports[pid]),
                  "%s: the plugin holds %s = %r, jalv's port %r" % (what, pid, held[pid], ports[pid]))
            if gap > self.largest_gap[0]:
                self.largest_gap = (gap, "%s: port %r, plugin %r" % (pid, ports[pid], held[pid]))
        self.settle(page, None, what + ", after the save")
        if audio:
            self.hear(held, ports, what)
        return kept

    def render(self, values, first_frame, late):
        start = first_frame + late * PERIOD
        padded = os.path.join(self.s.tmp, "padded.wav")
        mono = [0.0] * start + self.signal
        rig.write_wav(padded, [mono, mono], RATE)
        out = rig.render(self.renderer, padded, os.path.join(self.s.tmp, "ref.wav"), values, PERIOD, TEMPO, True)
        return [c[start:] for c in out]

    def difference(self, recorded, reference, periods):
        shift = periods * PERIOD
        n = len(self.signal) - shift
        return rig.largest_difference([c[shift:shift + n] for c in recorded], [c[:n] for c in reference])

    def hear(self, held, ports, what):
        """The sound is zarnet-render's at the values the plugin's state
        holds (which verify() has found within the ports' tolerance of jalv's
        ports): the plugin runs what it says it holds. How far the sound is
        from the renderer's at jalv's exact port floats is kept for the log."""
        recorded, first_frame = jalv_test.play(self.s, self.probe, self.signal)
        self.plays += 1
        check(rig.peak(recorded) > 0.05, "%s: jalv's output is silent" % what)
        values = {p: held[p] for p in rig.PARAMETERS}
        # jalv hears the probe in the same JACK cycle or a later one (late),
        # and its output reaches the recording then or later still (periods).
        pairs = [(late, periods) for late in range(6) for periods in range(late, 6)]
        if self.alignment in pairs:
            pairs.remove(self.alignment)
            pairs.insert(0, self.alignment)
        best = None
        rendered = {}
        for late, periods in pairs:
            if late not in rendered:
                rendered[late] = self.render(values, first_frame, late)
            worst = self.difference(recorded, rendered[late], periods)
            if best is None or worst < best[1]:
                best = ((late, periods), worst)
            if worst <= AUDIO_TOLERANCE:
                break
        check(best[1] <= AUDIO_TOLERANCE, "%s: jalv's sound differs from the renderer's at the plugin's values %s by "
              "%.3g at best" % (what, values, best[1]))
        self.alignment = best[0]
        at_ports = self.difference(recorded, self.render({p: ports[p] for p in rig.PARAMETERS}, first_frame,
                                                         best[0][0]), best[0][1])
        if at_ports > self.largest_port_sound[0]:
            self.largest_port_sound = (at_ports, "%s, ports %s, plugin %s" % (what, ports, held))

    # -- the dump -------------------------------------------------------------

    def check_dump(self, plays):
        text = whole_log(self.s, "jalv")
        blocks = re.findall(r"^## (UI => Plugin|Plugin => UI|Position)[^#\n]*##\n(.*?)(?=^## |\Z)", text, re.M | re.S)
        from_ui = [b for k, b in blocks if k == "UI => Plugin"]
        to_ui = [b for k, b in blocks if k == "Plugin => UI"]
        positions = [b for k, b in blocks if k == "Position"]
        check(len(from_ui) == 1 and "a patch:Get" in from_ui[0] and "patch:Set" not in from_ui[0],
              "the UI => plugin messages should be jalv's one patch:Get, they are:\n" + "\n".join(from_ui))
        for b in to_ui:
            for pid in rig.PARAMETERS:
                check(not re.search(r"patch:(Set|Put).*" + pid, b, re.S),
                      "the plugin told its UI of %s through its out port:\n%s" % (pid, b))
        rolling = sum(1 for b in positions if re.search(r'time:speed "1(\.0*)?"', b))
        check(rolling >= plays, "jalv told the plugin of %d transport starts for %d plays" % (rolling, plays))
        noise = [line for line in text.split("\n") if re.search(r"error|warning|critical", line, re.I)]
        check(not noise, "jalv complained:\n" + "\n".join(noise[:20]))
        return len(to_ui), len(positions)


def whole_log(s, name):
    with open(os.path.join(s.tmp, name + ".log"), "rb") as f:
        return f.read().decode("utf-8", "replace")


def short_signal():
    """A click, then a saw-ish tone under noise: about 0.6 s."""
    rnd = random.Random(3)
    n = int(0.6 * RATE)
    s = [0.0] * n
    s[int(0.02 * RATE)] = 0.8
    for i in range(int(0.08 * RATE), n):
        s[i] = 0.15 * ((i * 0.0457) % 2.0 - 1.0) + rnd.uniform(-0.12, 0.12)
    return s


def session(run, repeats, load, count_from):
    """One jalv session: its start, `repeats` sets of actions, its end."""
    plays_before = run.plays
    started = time.time()
    ports = run.start_jalv(load)
    page = dict(ports)
    run.settle(page, None, "the page at start")
    run.verify(page, "at start", True)
    for r in range(repeats):
        n = count_from + r
        pid = KNOBS[n % len(KNOBS)]
        what = "repeat %d" % (n + 1)
        # 1. A drag of one knob, from its default, a random amount (within its travel).
        at = travel_of(pid, page[pid])
        pixels = run.rng.randint(15, 70)
        if at + pixels / DRAG_PX > 0.97:
            pixels = -pixels
        if at + pixels / DRAG_PX < 0.03:
            pixels = -pixels
        page[pid] = run.drag(pid, pixels, page)
        # 2. Another Note.
        note = run.rng.choice([k for k in range(NOTES) if k != int(page["div"])])
        run.choose_note(note, page)
        page["div"] = note
        run.verify(page, what + " (%s dragged %+d px, Note %d)" % (pid, pixels, note), True)
        # 3. Bypass on, 4. the knob back to its default.
        run.power(page, 1)
        page["bypass"] = 1
        run.double_click(pid, page)
        page[pid] = default(pid)
        run.verify(page, what + " (Bypass on, %s back to its default)" % pid, False)
        # 5. Bypass off: the next repeat's first check (or the last one) sees it.
        run.power(page, 0)
        page["bypass"] = 0
    kept = run.verify(page, "at the end", True)
    run.quit_jalv()
    to_ui, positions = run.check_dump(run.plays - plays_before)
    print("session of %d repeats%s: %.0f s, %d saves so far, %d plays; dump: %d plugin => UI messages, "
          "%d transport changes" % (repeats, " (loaded %s)" % os.path.basename(load) if load else "",
                                    time.time() - started, run.saves, run.plays, to_ui, positions))
    return kept, page


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    probe, renderer, bundle = (os.path.abspath(a) for a in sys.argv[1:])
    for tool in ("jalv.gtk3", "xdotool", "stdbuf"):
        if not shutil.which(tool):
            print("FAIL: %s is missing (make deps installs it)" % tool)
            return 1

    def body(tmp):
        s = e2e.Session(tmp)
        display = None
        try:
            display = start_x(s)
            e2e.start_jack(s)
            run = Run(s, display, probe, renderer, bundle)
            started = time.time()
            load, done = None, 0
            for repeats in SESSIONS:
                load, page = session(run, repeats, load, done)
                done += repeats
            print("%d repeats of drag, Note, Bypass on, double-click, Bypass off in %d jalv sessions: %.0f s" % (
                done, len(SESSIONS), time.time() - started))
            print("knob pointers read to within %.2f %% of their travel" % (100 * run.pointer_error))
            print("largest gap between a port and the plugin's value: %.3g (%s)" % run.largest_gap)
            print("largest difference of the sound from the renderer's at jalv's exact port floats: %.3g (%s)"
                  % run.largest_port_sound)
        finally:
            if display is not None:
                display.close()       # before its server goes
            s.close()

    return rig.run_in_tmp("zarnet-jalv-editor-", body, (rig.Failure, e2e.Failure), skips=(e2e.Skip,))


if __name__ == "__main__":
    sys.exit(main())
