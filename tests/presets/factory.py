"""The factory presets as the source states them (src/plugin/FactoryPresets.cpp,
as the build writes the table out for the tests), so the tests never take
their expected values from the files under test, and readers for the three
kinds of preset file."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The failure, the check and the float rounding every test script shares.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "plugins"))
import rig  # noqa: E402
from rig import Failure, check, f32  # noqa: E402,F401

COMPANY = "Brenmoor"
PRODUCT = "Velmora Zarnet Lite"
# The host parameters, in host order, as the plugin's table lists them.
IDS = list(rig.PARAMETERS)


def presets():
    """[(slug, name, {id: plain value as a 32-bit float})] in the table's order,
    every host parameter a preset does not name at its default."""
    table = rig.TABLES["presets"]
    check(len(table) == 12, "the preset table has %d presets, not 12" % len(table))
    out = []
    for p in table:
        unknown = sorted(set(p["values"]) - set(IDS))
        check(not unknown, "preset %s sets %s, which are not host parameters" % (p["slug"], unknown))
        values = {k: f32(p["values"].get(k, rig.PARAMETERS[k][3])) for k in IDS}
        out.append((p["slug"], p["name"], values))
    return out


def lv2_uri(plugin_uri, slug):
    return plugin_uri + "/presets/" + slug


def vst3_folder(root):
    return os.path.join(root, COMPANY, PRODUCT)


def read_vstpreset(data):
    """Reads a .vstpreset: (version, class ID text, {chunk id: bytes}),
    checking the header and the chunk list on the way."""
    check(len(data) >= 48, "a .vstpreset shorter than its header")
    check(data[:4] == b"VST3", "the header does not start with VST3")
    version = struct.unpack("<i", data[4:8])[0]
    class_id = data[8:40].decode("ascii")
    list_at = struct.unpack("<q", data[40:48])[0]
    check(48 <= list_at <= len(data) - 8, "the chunk list offset %d is outside the file" % list_at)
    check(data[list_at:list_at + 4] == b"List", "no chunk list at offset %d" % list_at)
    count = struct.unpack("<i", data[list_at + 4:list_at + 8])[0]
    check(list_at + 8 + 20 * count == len(data), "the chunk list does not end the file")
    chunks = {}
    for i in range(count):
        at = list_at + 8 + 20 * i
        ident = data[at:at + 4].decode("ascii")
        offset, size = struct.unpack("<qq", data[at + 4:at + 20])
        check(48 <= offset and offset + size <= list_at, "chunk %s lies outside the data area" % ident)
        chunks[ident] = data[offset:offset + size]
    return version, class_id, chunks
