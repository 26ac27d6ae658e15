#!/usr/bin/env python3
"""The Debian package, built from the finished build folder as `make deb`
builds it, checked without installing it into the machine:

- lintian finds no error, and every warning it gives is one explained here;
  the AppStream metainfo passes appstreamcli validate, the desktop entry
  desktop-file-validate; the control data names the package, version and
  architecture, the libraries dpkg-shlibdeps found and no maintainer script.
- Unpacked with dpkg-deb -x into a temporary root, every file a user gets is
  where Debian and the hosts look for it, nothing is outside /usr and no
  list of installed files comes along.
- From that root alone: lilv finds the plugin and its twelve presets
  (LV2_PATH), and a preset applied by our lilv host sounds exactly like the
  unpacked renderer with the preset's values; the renderer runs; the VST3
  binary gives its factory; the application starts under Xvfb and runs the
  web view helper beside it.

usage: package_test.py <build-folder> <zarnet-lv2-run>
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
SOURCE = os.path.dirname(TESTS)
sys.path.insert(0, os.path.join(SOURCE, "tools", "package"))
sys.path.insert(0, os.path.join(TESTS, "presets"))
sys.path.insert(0, os.path.join(TESTS, "plugins"))
sys.path.insert(0, os.path.join(TESTS, "e2e"))
import make_deb  # noqa: E402
import factory  # noqa: E402
import rig  # noqa: E402
from rig import check  # noqa: E402
import app_e2e_test as e2e  # noqa: E402
import install_test  # noqa: E402

APP = "velmora-zarnet-lite"
BUNDLE = "Velmora Zarnet Lite"

# Warnings lintian may give, each with the reason it is left as it is. None
# today; its notes (below warnings) are the hardening flags that Debian's own
# package builds add (-D_FORTIFY_SOURCE, -z now) and this build does not.
EXPLAINED_WARNINGS = {}


def expected_files(presets):
    lv2 = "usr/lib/lv2/%s.lv2/" % BUNDLE
    vst3 = "usr/lib/vst3/%s.vst3/Contents/x86_64-linux/" % BUNDLE
    files = {
        "usr/bin/" + APP, "usr/bin/zarnet-webview", "usr/bin/zarnet-render",
        "usr/share/applications/%s.desktop" % APP,
        "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP,
        "usr/share/metainfo/com.brenmoor.zarnetlite.metainfo.xml",
        "usr/share/man/man1/%s.1.gz" % APP, "usr/share/man/man1/zarnet-render.1.gz",
        "usr/share/man/man1/zarnet-webview.1.gz",
        "usr/share/doc/%s/copyright" % APP, "usr/share/doc/%s/changelog.gz" % APP,
        lv2 + "lib%s.so" % BUNDLE, lv2 + "manifest.ttl", lv2 + "dsp.ttl", lv2 + "ui.ttl", lv2 + "zarnet-webview",
        vst3 + BUNDLE + ".so", vst3 + "zarnet-webview",
    }
    for slug, name, _ in presets:
        files.add(lv2 + "presets/%s.ttl" % slug)
        files.add("usr/share/vst3/presets/Brenmoor/%s/%s.vstpreset" % (BUNDLE, name))
        files.add("usr/share/%s/presets/%s.state" % (APP, name))
    return files


def check_control(deb):
    info = subprocess.run(["dpkg-deb", "--info", deb], capture_output=True, text=True, timeout=60).stdout
    fields = dict(re.findall(r"^ ([A-Z][A-Za-z-]+): (.*)$", info, re.M))
    check(fields.get("Package") == APP, "Package: %r" % fields.get("Package"))
    check(fields.get("Architecture") == subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                       text=True).stdout.strip(), "wrong Architecture")
    depends = fields.get("Depends", "")
    for lib in ("libc6", "libstdc++6", "libasound2", "libfreetype6", "libwebkit2gtk-4.1-0", "libgtk-3-0",
                "libx11-6", "libxrandr2"):
        check(re.search(r"(^|, )%s( |,|$)" % re.escape(lib), depends), "Depends lacks %s: %s" % (lib, depends))
    scripts = [s for s in ("preinst", "postinst", "prerm", "postrm") if re.search(r"\b%s\b" % s, info)]
    check(not scripts, "maintainer scripts in the package: %s" % scripts)
    print("control: %s %s %s, %d dependencies from dpkg-shlibdeps and the X libraries, no maintainer script"
          % (fields["Package"], fields.get("Version"), fields["Architecture"], depends.count(",") + 1))


def check_lintian(deb):
    r = subprocess.run(["lintian", "--tag-display-limit", "0", "--display-level", ">=warning", deb],
                       capture_output=True, text=True, timeout=600)
    tags = re.findall(r"^([EW]): \S+: (\S+)(.*)$", r.stdout, re.M)
    errors = [t for t in tags if t[0] == "E"]
    check(not errors, "lintian errors:\n" + "\n".join("%s%s" % (t[1], t[2]) for t in errors))
    unexplained = [t for t in tags if t[0] == "W" and t[1] not in EXPLAINED_WARNINGS]
    check(not unexplained, "lintian warnings nobody explained:\n" + "\n".join("%s%s" % (t[1], t[2]) for t in unexplained))
    check(r.returncode == 0 or tags, "lintian failed: " + r.stdout + r.stderr)
    seen = sorted({t[1] for t in tags})
    print("lintian: no errors; warnings %s" % (", ".join("%s (%s)" % (w, EXPLAINED_WARNINGS[w]) for w in seen)
                                               if seen else "none"))


def check_layout(root, presets):
    found = set()
    for folder, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), root))
    wanted = expected_files(presets)
    check(wanted <= found, "missing from the package: %s" % sorted(wanted - found))
    check(found == wanted, "in the package besides what a user gets: %s" % sorted(found - wanted))
    for program in ("usr/bin/" + APP, "usr/bin/zarnet-webview", "usr/bin/zarnet-render"):
        check(os.access(os.path.join(root, program), os.X_OK), program + " is not executable")
    with open(os.path.join(root, "usr/share/applications/%s.desktop" % APP)) as f:
        entry = f.read()
    check(re.search(r'^Exec="?/usr/bin/%s"?$' % APP, entry, re.M), "the desktop entry does not start /usr/bin/" + APP)
    r = subprocess.run(["desktop-file-validate", os.path.join(root, "usr/share/applications/%s.desktop" % APP)],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout + r.stderr)
    r = subprocess.run(["appstreamcli", "validate", "--no-net",
                        os.path.join(root, "usr/share/metainfo/com.brenmoor.zarnetlite.metainfo.xml")],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "appstreamcli validate: " + r.stdout + r.stderr)
    print("layout: the %d files a user gets, nothing else; desktop entry and metainfo valid" % len(found))


def check_lilv(root, tool, presets):
    lv2_dir = os.path.join(root, "usr", "lib", "lv2")
    env = dict(os.environ, LV2_PATH=lv2_dir + ":/usr/lib/lv2")
    r = subprocess.run(["lv2info", rig.URI], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stderr.strip() == "", "lv2info on the unpacked bundle: " + r.stdout + r.stderr)
    check(os.path.join(lv2_dir, BUNDLE + ".lv2").replace(" ", "%20") in r.stdout,
          "lv2info found another copy of the plugin than the unpacked one")
    listed = r.stdout[r.stdout.index("Presets:"):] if "Presets:" in r.stdout else ""
    for _, name, _ in presets:
        check(re.search(r"^\s+%s$" % re.escape(name), listed, re.M), "lv2info lists no preset " + name)

    # One preset played by our lilv host from the unpacked bundle, against the unpacked renderer.
    slug, name, values = presets[4]
    tmp = tempfile.mkdtemp(prefix="zarnet-deb-run-", dir=os.path.dirname(root))
    inp, got, want = (os.path.join(tmp, n) for n in ("in.wav", "lv2.wav", "ref.wav"))
    rig.write_wav(inp, rig.test_signal(48000, 0.3, seed=3), 48000)
    r = subprocess.run([tool, rig.URI, inp, got, "--block", "512", "--bpm", "100", "--play",
                        "--preset", factory.lv2_uri(rig.URI, slug)], env=env, capture_output=True, text=True,
                       timeout=120)
    check(r.returncode == 0 and r.stderr.strip() == "", "the unpacked plugin did not run: " + r.stderr)
    renderer = os.path.join(root, "usr", "bin", "zarnet-render")
    reference = rig.render(renderer, inp, want, values, 512, 100.0, True)
    worst = rig.largest_difference(rig.read_wav(got)[1], reference)
    check(worst <= 1e-6, "the unpacked plugin with %s differs from the unpacked renderer by %.3g" % (name, worst))
    print("lilv: finds the unpacked plugin and its 12 presets; %r played through it equals the unpacked "
          "renderer (largest difference %.2g)" % (name, worst))


def check_renderer_and_vst3(root, tmp):
    renderer = os.path.join(root, "usr", "bin", "zarnet-render")
    out = os.path.join(tmp, "demo.wav")
    r = subprocess.run([renderer, "--demo", out, "--quiet"], capture_output=True, text=True, timeout=120,
                       cwd=tmp, env=dict(os.environ, LD_LIBRARY_PATH=""))
    check(r.returncode == 0, "the unpacked renderer failed: " + r.stderr)
    rate, channels = rig.read_wav(out)
    check(rig.peak(channels) > 0.01 and len(channels[0]) > rate, "the unpacked renderer wrote no sound")
    vst3 = os.path.join(root, "usr/lib/vst3/%s.vst3/Contents/x86_64-linux/%s.so" % (BUNDLE, BUNDLE))
    symbols = subprocess.run(["nm", "-D", "--defined-only", vst3], capture_output=True, text=True).stdout
    check(re.search(r"\bGetPluginFactory$", symbols, re.M), "the unpacked VST3 binary has no GetPluginFactory")
    print("renderer: the unpacked zarnet-render renders its demo; the VST3 binary exports its factory")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, tool = (os.path.abspath(a) for a in sys.argv[1:])
    for program in ("lintian", "dpkg-shlibdeps", "appstreamcli", "desktop-file-validate"):
        if not shutil.which(program):
            print("FAIL: %s is missing (make deps installs it)" % program)
            return 1

    def body(tmp):
        presets = factory.presets()
        started = time.time()
        deb = make_deb.build_package(build, tmp)
        print("built %s (%.1f MB) in %.0f s" % (os.path.basename(deb), os.path.getsize(deb) / 1e6,
                                                 time.time() - started))
        check_control(deb)
        root = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=300)
        check_layout(root, presets)
        check_lilv(root, tool, presets)
        check_renderer_and_vst3(root, tmp)
        install_test.check_app_finds_helper(os.path.join(root, "usr"), tmp)
        check_lintian(deb)

    return rig.run_in_tmp("zarnet-deb-", body, (rig.Failure, factory.Failure, e2e.Failure, make_deb.Failure))


if __name__ == "__main__":
    sys.exit(main())
