"""A private X server for the tests and benchmarks that show windows.

start(session) starts Xvfb through the caller's process session (anything
with start(name, args, pass_fds=...), log(name) and env, as the end-to-end
tests and the editor benchmark keep), lets Xvfb pick a free display number
(-displayfd) and points session.env at it. It returns None, or why no server
could be started; the caller decides whether that is a skip or a failure.
"""
import os
import time


def start(session, screen="1280x800x24", wait_seconds=15):
    read_fd, write_fd = os.pipe()
    xvfb = session.start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
                         pass_fds=(write_fd,))
    os.close(write_fd)
    number = b""
    deadline = time.time() + wait_seconds
    os.set_blocking(read_fd, False)
    while time.time() < deadline and not number.endswith(b"\n"):
        try:
            number += os.read(read_fd, 16)
        except BlockingIOError:
            if xvfb.poll() is not None:
                break
            time.sleep(0.05)
    os.close(read_fd)
    if not number.strip().isdigit():
        return session.log("xvfb")[-300:] or "Xvfb said nothing"
    session.env["DISPLAY"] = ":" + number.decode().strip()
    return None
