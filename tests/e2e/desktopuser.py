"""The ordinary user the Wayland desktops of the end-to-end tests run as.

A real desktop's compositor, session bus, pipewire and wireplumber run as the
person logged in, never as root; sway even refuses root. When the tests run as
root (as CI does) these services run as the user vesk-wl, created once,
idempotently; otherwise they run as whoever runs the tests."""

import os
import pwd
import shutil
import subprocess
import tempfile

USER = "vesk-wl"


def as_root():
    return os.geteuid() == 0


def ensure_user():
    if not as_root():
        return
    if subprocess.run(["id", "-u", USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "-m", USER], check=True, capture_output=True)


def prefix():
    """What runs a command as the desktop's user: setpriv execs in place, so the
    process started is the command itself and a signal reaches it."""
    if not as_root():
        return []
    user = pwd.getpwnam(USER)
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--"]


def give(path):
    """Hands a file or folder made by the tests to the desktop's user."""
    if as_root():
        shutil.chown(path, user=USER, group=pwd.getpwnam(USER).pw_gid)


def user_dir(test, prefix="vesk-e2e-"):
    """A private folder (0700) of the desktop's user, removed after the test."""
    path = tempfile.mkdtemp(prefix=prefix)
    give(path)
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path
