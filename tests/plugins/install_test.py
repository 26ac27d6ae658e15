#!/usr/bin/env python3
"""Installing and uninstalling, as `make install` and `make uninstall` do.

- Into a prefix whose path has a space, with the default plugin folders
  (PREFIX/lib/lv2, PREFIX/lib/vst3); into a prefix with the plugin folders
  chosen apart (as the per-user install does with ~/.lv2 and ~/.vst3); and a
  staged install (DESTDIR) as a package build does.
- Every file a user gets is there, executable where it runs; the list of
  installed files is exactly what was installed; the desktop entry starts
  the installed program by its full path; lilv's lv2info reads the installed
  bundle without a warning; the installed renderer runs.
- The installed application, started as a desktop launcher starts it (by the
  entry's path, from another folder) and as a shell starts it (by its name,
  found on the PATH), finds its web view helper beside it.
- Uninstalling removes exactly the installed files and the bundle folders,
  and nothing that was there before.

usage: install_test.py <build-folder>
"""
import os
import re
import shlex
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import rig  # noqa: E402
from rig import check  # noqa: E402
import app_e2e_test as e2e  # noqa: E402  (its X server and process handling)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "presets"))
import factory  # noqa: E402  (the factory presets' table)

APP = "velmora-zarnet-lite"
BUNDLE = "Velmora Zarnet Lite"


def install(build, prefix, lv2_dir=None, vst3_dir=None, destdir=None):
    env = dict(os.environ)
    env.pop("BM_LV2_DIR", None)
    env.pop("BM_VST3_DIR", None)
    env.pop("BM_VST3_PRESET_DIR", None)
    env.pop("DESTDIR", None)
    if lv2_dir:
        env["BM_LV2_DIR"] = lv2_dir
    if vst3_dir:
        env["BM_VST3_DIR"] = vst3_dir
    if destdir:
        env["DESTDIR"] = destdir
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env, capture_output=True, text=True,
                       timeout=300)
    check(r.returncode == 0, "cmake --install failed:\n" + r.stdout + r.stderr)


def uninstall(prefix):
    r = subprocess.run(["bash", os.path.join(SOURCE, "tools", "uninstall.sh"), prefix], capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 0, "uninstall failed:\n" + r.stdout + r.stderr)
    return r.stdout


def files_under(*roots):
    found = set()
    for root in roots:
        for folder, _, names in os.walk(root):
            for n in names:
                found.add(os.path.join(folder, n))
    return found


def expected_files(prefix, lv2_dir, vst3_dir):
    lv2 = os.path.join(lv2_dir, BUNDLE + ".lv2")
    vst3 = os.path.join(vst3_dir, BUNDLE + ".vst3", "Contents", "x86_64-linux")
    files = {
        os.path.join(prefix, "bin", APP): True,
        os.path.join(prefix, "bin", "zarnet-webview"): True,
        os.path.join(prefix, "bin", "zarnet-render"): True,
        os.path.join(prefix, "share", "applications", APP + ".desktop"): False,
        os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", APP + ".svg"): False,
        os.path.join(prefix, "share", "velmora-zarnet-lite", "installed-files.txt"): False,
        os.path.join(lv2, "lib" + BUNDLE + ".so"): True,
        os.path.join(lv2, "manifest.ttl"): False,
        os.path.join(lv2, "dsp.ttl"): False,
        os.path.join(lv2, "ui.ttl"): False,
        os.path.join(lv2, "zarnet-webview"): True,
        os.path.join(vst3, BUNDLE + ".so"): True,
        os.path.join(vst3, "zarnet-webview"): True,
    }
    # The factory presets: in the LV2 bundle, for VST3 hosts and for the application.
    for slug, name, _ in factory.presets():
        files[os.path.join(lv2, "presets", slug + ".ttl")] = False
        files[os.path.join(factory.vst3_folder(os.path.join(prefix, "share", "vst3", "presets")),
                           name + ".vstpreset")] = False
        files[os.path.join(prefix, "share", "velmora-zarnet-lite", "presets", name + ".state")] = False
    return files


def check_installed(prefix, lv2_dir, vst3_dir, root="", others=()):
    wanted = expected_files(prefix, lv2_dir, vst3_dir)
    for path, runs in wanted.items():
        check(os.path.isfile(root + path), "not installed: " + path)
        if runs:
            check(os.access(root + path, os.X_OK), "not executable: " + path)
    with open(root + os.path.join(prefix, "share", "velmora-zarnet-lite", "installed-files.txt")) as f:
        listed = set(line for line in f.read().splitlines() if line)
    check(listed == set(wanted), "the list of installed files is not what was installed:\n  extra %s\n  missing %s"
          % (sorted(listed - set(wanted)), sorted(set(wanted) - listed)))
    present = files_under(*(root + d for d in (prefix, lv2_dir, vst3_dir))) - set(others)
    check(present == {root + p for p in wanted}, "files besides the list: %s" % sorted(present - {root + p for p in wanted}))

    with open(root + os.path.join(prefix, "share", "applications", APP + ".desktop")) as f:
        entry = f.read()
    m = re.search(r"^Exec=(.*)$", entry, re.M)
    check(m and shlex.split(m.group(1)) == [os.path.join(prefix, "bin", APP)],
          "the desktop entry does not start the installed program: " + (m.group(1) if m else "no Exec"))
    check(re.search(r"^Icon=%s$" % APP, entry, re.M) and re.search(r"^Type=Application$", entry, re.M),
          "the desktop entry lacks its icon or type")


def check_usable(prefix, lv2_dir):
    r = subprocess.run(["lv2info", rig.URI], env=dict(os.environ, LV2_PATH=lv2_dir + ":/usr/lib/lv2"),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stderr.strip() == "", "lv2info on the installed bundle: " + r.stdout + r.stderr)
    check(os.path.join(lv2_dir, BUNDLE + ".lv2").replace(" ", "%20") in r.stdout,
          "lv2info found another copy than the installed one")
    r = subprocess.run([os.path.join(prefix, "bin", "zarnet-render"), "--help"], capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 0 and "zarnet-render" in r.stdout, "the installed renderer does not run")


def check_app_finds_helper(prefix, tmp, by_name=False):
    """Started as a launcher does (by its full path), or by its name through
    the PATH as a shell does, the application starts its page's helper."""
    s = e2e.Session(os.path.join(tmp, "app-by-name" if by_name else "app"))
    try:
        try:
            e2e.start_x(s)
        except e2e.Skip as e:
            print("the installed application was not started: " + str(e))
            return
        if by_name:
            s.env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + s.env.get("PATH", os.defpath)
            app = s.start("app", [APP], cwd="/")
        else:
            app = s.start("app", [os.path.join(prefix, "bin", APP)], cwd="/")
        helper = None
        deadline = time.time() + 30
        while time.time() < deadline and helper is None:
            check(app.poll() is None, "the installed application ended at start:\n" + s.log("app"))
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        with open("/proc/%s/stat" % pid) as f:
                            stat = f.read()
                    except OSError:
                        continue
                    name = stat[stat.index("(") + 1:stat.rindex(")")]
                    ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                    if name == "zarnet-webview" and ppid == app.pid:
                        helper = os.readlink("/proc/%s/exe" % pid)
            time.sleep(0.2)
        check(helper == os.path.join(prefix, "bin", "zarnet-webview"),
              "the installed application did not start its installed helper (found %r):\n%s" % (helper, s.log("app")))
        app.send_signal(signal.SIGTERM)
        app.wait(20)
        print("installed application: started from / %s, runs its helper %s"
              % ("by its name on the PATH" if by_name else "by its path", helper))
    finally:
        s.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])

    def body(tmp):
        # Default folders, a prefix with a space, beside files of others.
        prefix = os.path.join(tmp, "my prefix")
        others = [os.path.join(prefix, "bin", "someone-elses-tool"),
                  os.path.join(prefix, "lib", "lv2", "other.lv2", "manifest.ttl"),
                  os.path.join(prefix, "share", "applications", "other.desktop")]
        for path in others:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("# not ours\n")
        install(build, prefix)
        lv2_dir, vst3_dir = os.path.join(prefix, "lib", "lv2"), os.path.join(prefix, "lib", "vst3")
        check_installed(prefix, lv2_dir, vst3_dir, others=others)
        wanted = expected_files(prefix, lv2_dir, vst3_dir)
        check_usable(prefix, lv2_dir)
        check_app_finds_helper(prefix, tmp)
        check_app_finds_helper(prefix, tmp, by_name=True)
        install(build, prefix)  # again, over itself
        out = uninstall(prefix)
        check("%d files" % len(wanted) in out, "uninstall: " + out)
        for path in wanted:
            check(not os.path.exists(path), "left after uninstall: " + path)
        for folder in (os.path.join(lv2_dir, BUNDLE + ".lv2"), os.path.join(vst3_dir, BUNDLE + ".vst3"),
                       os.path.join(prefix, "share", "velmora-zarnet-lite")):
            check(not os.path.exists(folder), "folder left after uninstall: " + folder)
        for path in others:
            check(os.path.isfile(path), "uninstall removed a file that was not ours: " + path)
        check("Nothing to uninstall" in uninstall(prefix), "a second uninstall did something")
        print("default folders: installed, usable, uninstalled exactly")

        # Plugin folders chosen apart, as for a per-user install.
        prefix = os.path.join(tmp, "user", ".local")
        lv2_dir, vst3_dir = os.path.join(tmp, "user", ".lv2"), os.path.join(tmp, "user", ".vst3")
        install(build, prefix, lv2_dir, vst3_dir)
        check_installed(prefix, lv2_dir, vst3_dir)
        check_usable(prefix, lv2_dir)
        uninstall(prefix)
        left = files_under(os.path.join(tmp, "user"))
        check(not left, "left after uninstall: %s" % sorted(left))
        print("plugin folders apart: installed, usable, uninstalled exactly")

        # A staged install for a package: paths in the list and the desktop
        # entry are the final ones.
        stage = os.path.join(tmp, "stage")
        install(build, "/opt/zarnet", destdir=stage)
        check_installed("/opt/zarnet", "/opt/zarnet/lib/lv2", "/opt/zarnet/lib/vst3", root=stage)
        print("staged install: final paths in the list and the desktop entry")

    return rig.run_in_tmp("zarnet-install-", body, (rig.Failure, e2e.Failure))


if __name__ == "__main__":
    sys.exit(main())
