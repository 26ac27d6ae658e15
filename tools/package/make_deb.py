#!/usr/bin/env python3
"""Builds the Debian package from a finished build folder:

    make_deb.py BUILD_DIR OUT_DIR   ->  OUT_DIR/velmora-zarnet-lite_<version>_<arch>.deb

What goes in is what `cmake --install` puts under /usr (the application and
its web view helper, the renderer, desktop entry and icon, the LV2 bundle in
/usr/lib/lv2, the VST3 bundle in /usr/lib/vst3, the presets), staged with
DESTDIR, and from packaging/: the AppStream metainfo, the manual pages, the
copyright file and the changelog. The install's own list of files is left
out (dpkg keeps that list). Programs and plugins are stripped as Debian's
packaging tools strip them; the dependencies on shared libraries are worked
out by dpkg-shlibdeps, plus the X libraries the framework opens at run time.
No maintainer scripts: dpkg's triggers refresh the menus, icons and manual
page index.
"""
import gzip
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PACKAGING = os.path.join(SOURCE, "packaging")

PACKAGE = "velmora-zarnet-lite"
MAINTAINER = "Brenmoor <packages@brenmoor.com>"
METAINFO = "com.brenmoor.zarnetlite.metainfo.xml"
MAN_PAGES = ["velmora-zarnet-lite.1", "zarnet-render.1", "zarnet-webview.1"]

# Opened by the framework with dlopen, so dpkg-shlibdeps cannot see them:
# the X libraries every window needs. JACK is used when a server runs.
RUNTIME_DEPENDS = ["libx11-6", "libxext6", "libxcursor1", "libxinerama1", "libxrender1", "libxrandr2"]
RECOMMENDS = ["libjack-jackd2-0 | libjack0"]

DESCRIPTION = """\
tempo-synced, LFO-modulated resonant filter (LV2, VST3 and application)
 Velmora Zarnet Lite by Brenmoor is a resonant 24 dB low-pass filter whose
 cutoff is swept by a sine LFO that locks to the song's tempo and position,
 separately for the left and right channel. Five controls and a switch:
 Frequency, Resonance, Depth, Note (the LFO's cycle, 4 bars to 1/16), Mix
 and Bypass.
 .
 This package holds the LV2 and VST3 plugins for audio workstations (Ardour,
 Carla, Qtractor, Reaper, Bitwig, ...) with twelve factory presets, a desktop
 application that runs the filter on a JACK or ALSA audio device, and
 zarnet-render, which filters audio files from the command line."""


class Failure(Exception):
    pass


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise Failure("%s failed:\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r.stdout


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", f.read(), re.M)
    if not m:
        raise Failure("no project version in " + build + "/CMakeCache.txt")
    return m.group(1)


def changelog_version():
    with open(os.path.join(PACKAGING, "changelog")) as f:
        m = re.match(r"%s \(([^)]+)\)" % PACKAGE, f.readline())
    if not m:
        raise Failure("packaging/changelog does not start with a %s entry" % PACKAGE)
    return m.group(1)


# The Debian architecture and GNU triplet of a build's programs, by the ELF
# header's machine field: a cross build's package is for the machine its
# programs run on, not the one that built them.
ARCHITECTURES = {62: ("amd64", "x86_64-linux-gnu"), 183: ("arm64", "aarch64-linux-gnu")}


def build_architecture(build):
    with open(os.path.join(build, "zarnet-render"), "rb") as f:
        header = f.read(20)
    machine = struct.unpack("<H", header[18:20])[0]
    if header[:4] != b"\x7fELF" or machine not in ARCHITECTURES:
        raise Failure("%s/zarnet-render is not a program for a known architecture (ELF machine %d)"
                      % (build, machine))
    return ARCHITECTURES[machine]


def tool_for(triplet, name):
    """The build machine's binutils for its own programs, the cross ones (say
    aarch64-linux-gnu-strip) for another architecture's."""
    native = run(["dpkg-architecture", "-qDEB_BUILD_GNU_TYPE"]).strip()
    return name if triplet == native else "%s-%s" % (triplet, name)


def gzip_to(source, target):
    """gzip -9n: no name or time stamp inside, so the result is reproducible."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(source, "rb") as f, open(target, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(f.read())


def copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_kind(path):
    """'shared' for the plugins' libraries, 'executable' for programs (by
    name: a program built as PIE is a shared object to the ELF header too)."""
    return "shared" if path.endswith(".so") else "executable"


def stage(build, root):
    env = {k: v for k, v in os.environ.items() if k not in ("BM_LV2_DIR", "BM_VST3_DIR", "BM_VST3_PRESET_DIR")}
    env["DESTDIR"] = root
    run(["cmake", "--install", build, "--prefix", "/usr"], env=env, timeout=600)
    usr = os.path.join(root, "usr")
    os.remove(os.path.join(usr, "share", PACKAGE, "installed-files.txt"))

    copy(os.path.join(PACKAGING, METAINFO), os.path.join(usr, "share", "metainfo", METAINFO))
    for page in MAN_PAGES:
        gzip_to(os.path.join(PACKAGING, page), os.path.join(usr, "share", "man", "man1", page + ".gz"))
    doc = os.path.join(usr, "share", "doc", PACKAGE)
    copy(os.path.join(PACKAGING, "copyright"), os.path.join(doc, "copyright"))
    gzip_to(os.path.join(PACKAGING, "changelog"), os.path.join(doc, "changelog.gz"))


def normalise_and_strip(root, strip="strip"):
    """Folders 0755, files 0644, programs 0755 (shared objects are not run,
    so they lose the execute bit the linker gives them); every ELF file
    stripped of its symbols, comments and notes."""
    elves = []
    for folder, dirs, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            path = os.path.join(folder, name)
            executable = bool(os.stat(path).st_mode & stat.S_IXUSR)
            if is_elf(path):
                kind = elf_kind(path)
                args = [strip, "--remove-section=.comment", "--remove-section=.note"]
                if kind == "shared":
                    args.append("--strip-unneeded")
                run(args + [path])
                elves.append(path)
                os.chmod(path, 0o644 if kind == "shared" else 0o755)
            else:
                os.chmod(path, 0o755 if executable else 0o644)
    return elves


def shlib_depends(elves, work, arch):
    """dpkg-shlibdeps over every program and plugin; it reads the package's
    name from a control file, so it runs in a folder with a minimal one. For
    another architecture it reads that one's libraries (multiarch)."""
    os.makedirs(os.path.join(work, "debian"), exist_ok=True)
    with open(os.path.join(work, "debian", "control"), "w") as f:
        f.write("Source: %s\nMaintainer: %s\n\nPackage: %s\nArchitecture: any\n" % (PACKAGE, MAINTAINER, PACKAGE))
    env = dict(os.environ, DEB_HOST_ARCH=arch)
    out = run(["dpkg-shlibdeps", "-O"] + ["-e" + e for e in elves], cwd=work, timeout=300, env=env)
    m = re.search(r"^shlibs:Depends=(.*)$", out, re.M)
    if not m:
        raise Failure("dpkg-shlibdeps found no dependencies:\n" + out)
    return [d.strip() for d in m.group(1).split(",") if d.strip()]


def installed_size_kib(root):
    total = 0
    for folder, dirs, files in os.walk(root):
        total += len(dirs) + 1
        for name in files:
            total += (os.lstat(os.path.join(folder, name)).st_size + 1023) // 1024
    return total


def write_md5sums(root):
    """DEBIAN/md5sums: what debsums and dpkg --verify check the files against."""
    lines = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                lines.append("%s  %s\n" % (hashlib.md5(f.read()).hexdigest(), os.path.relpath(path, root)))
    return "".join(lines)


def write_control(root, version, arch, depends):
    size = installed_size_kib(root)
    sums = write_md5sums(root)
    os.makedirs(os.path.join(root, "DEBIAN"), mode=0o755)
    with open(os.path.join(root, "DEBIAN", "md5sums"), "w") as f:
        f.write(sums)
    os.chmod(os.path.join(root, "DEBIAN", "md5sums"), 0o644)
    fields = [
        ("Package", PACKAGE),
        ("Version", version),
        ("Architecture", arch),
        ("Maintainer", MAINTAINER),
        ("Installed-Size", str(size)),
        ("Depends", ", ".join(depends)),
        ("Recommends", ", ".join(RECOMMENDS)),
        ("Section", "sound"),
        ("Priority", "optional"),
        ("Homepage", "https://brenmoor.com"),
        ("Description", DESCRIPTION),
    ]
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        for key, value in fields:
            f.write("%s: %s\n" % (key, value))
    os.chmod(os.path.join(root, "DEBIAN", "control"), 0o644)


def build_package(build, out):
    version = project_version(build)
    if changelog_version() != version:
        raise Failure("packaging/changelog's latest entry is %s, the project is %s: add an entry"
                      % (changelog_version(), version))
    arch, triplet = build_architecture(build)
    work = tempfile.mkdtemp(prefix="zarnet-deb-")
    try:
        root = os.path.join(work, "root")
        stage(build, root)
        elves = normalise_and_strip(root, tool_for(triplet, "strip"))
        depends = shlib_depends(elves, work, arch)
        # Both lists name one package at most once; ours wins for the X libraries.
        names = {d.split()[0] for d in depends}
        depends += [d for d in RUNTIME_DEPENDS if d not in names]
        write_control(root, version, arch, depends)
        os.makedirs(out, exist_ok=True)
        deb = os.path.join(out, "%s_%s_%s.deb" % (PACKAGE, version, arch))
        run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, deb], timeout=600)
        return deb
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    try:
        deb = build_package(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except Failure as e:
        print("make_deb: " + str(e), file=sys.stderr)
        return 1
    print(deb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
