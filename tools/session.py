"""The processes a test or a benchmark starts, kept apart from the user's own.

A Session gives every program it starts a private home, configuration,
cache and runtime folder in its temporary folder, a JACK server name of its
own and no session bus, logs each program's output to NAME.log there, and
ends every program it started, newest first, by its own process id.
"""
import os
import signal
import subprocess


class Session:
    def __init__(self, tmp, jack_server):
        self.tmp = tmp
        self.procs = []
        self.home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": tmp,
            "JACK_DEFAULT_SERVER": jack_server,
            "JACK_NO_AUDIO_RESERVATION": "1",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        os.chmod(tmp, 0o700)

    def start(self, name, args, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        p = subprocess.Popen(args, env=self.env, stdout=kw.pop("stdout", log), stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        p.name = name
        self.procs.append(p)
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.tmp, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-3000:]
        except OSError:
            return ""

    def stop(self, p, sig=signal.SIGTERM, wait=5.0):
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)
