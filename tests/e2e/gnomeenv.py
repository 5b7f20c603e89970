"""A private headless GNOME compositor for the end-to-end tests of the GNOME backend.

Started as these tests run (without a display or standard input), as a real
desktop runs: as an ordinary user (desktopuser), a session D-Bus daemon of its
own, pipewire and wireplumber on it, and mutter (--headless --wayland
--no-x11) with virtual monitors of the sizes asked for, all in a runtime
directory of their own (mode 0700) and all stopped at the end. The recorder
and every other client run as that user too: the session bus admits no other.
mutter renders in software here, so monitors are kept small. Input is injected
through mutter's RemoteDesktop by gnome_input.py under Debian's /usr/bin/python3,
which has python3-dbus (`python3` on PATH may be another interpreter)."""

import json
import os
import shutil
import subprocess
import tempfile

import desktopuser
from desktopservices import SYSTEM_PYTHON, RunsRecorder, Services, end_process
from xenv import BINARY, base_env, fixture

INPUT_HELPER = os.path.join(os.path.dirname(__file__), "gnome_input.py")
WAYLAND_NAME = "vesk-mutter"


def missing_tools():
    """The programs these tests need that are not installed (empty when all are)."""
    tools = ("mutter", "pipewire", "wireplumber", "dbus-daemon", "dbus-send", "ffmpeg", "pw-cli",
             "setpriv")
    missing = [t for t in tools if not shutil.which(t)]
    if subprocess.run([SYSTEM_PYTHON, "-c", "import dbus"], capture_output=True).returncode:
        missing.append("python3-dbus")
    return missing


class Gnome(Services, RunsRecorder):
    """monitors: [(width, height)], mutter's virtual monitors Meta-0, Meta-1, ..."""

    def __init__(self, monitors=((640, 360),)):
        self.monitors = list(monitors)
        self.procs = {}
        self.runtime = None
        self.bus = None

    def _start(self):
        desktopuser.ensure_user()
        self.runtime = tempfile.mkdtemp(prefix="vesk-gnome-")
        os.chmod(self.runtime, 0o700)
        desktopuser.give(self.runtime)
        # The programs the user runs, copied where that user can reach them
        # whatever the permissions of the build's folder.
        self.bin = os.path.join(self.runtime, "bin")
        os.mkdir(self.bin)
        for program in (BINARY, fixture("wl_pointer_canvas")):
            shutil.copy(program, self.bin)
        for path in [self.bin] + [os.path.join(self.bin, f) for f in os.listdir(self.bin)]:
            desktopuser.give(path)
        self.log = open(os.path.join(self.runtime, "services.log"), "w")
        self.bus = "unix:path=" + os.path.join(self.runtime, "bus")
        self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + self.bus])
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, "bus")), "dbus-daemon")
        self._spawn("pipewire", ["pipewire"])
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "pipewire")
        self._spawn("wireplumber", ["wireplumber"])
        monitors = [f"--virtual-monitor={w}x{h}" for w, h in self.monitors]
        self._spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11", *monitors,
                               "--wayland-display=" + WAYLAND_NAME])
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, WAYLAND_NAME))
                   and self.has_name("org.gnome.Mutter.ScreenCast")
                   and self.has_name("org.gnome.Mutter.RemoteDesktop"), "mutter")

    def _spawn(self, name, argv):
        super()._spawn(name, argv, dict(
            base_env(), XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=self.bus,
            HOME=self.runtime, XDG_CONFIG_HOME=os.path.join(self.runtime, "config")))

    def log_tail(self):
        with open(self.log.name) as f:
            return f.read()[-3000:]

    def has_name(self, name):
        out = subprocess.run(desktopuser.prefix() + ["dbus-send", "--bus=" + self.bus,
                              "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             capture_output=True, text=True, timeout=10)
        return "boolean true" in out.stdout

    def env(self):
        """The environment of a client of this session: its bus, runtime and Wayland display."""
        return dict(base_env(), XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=self.bus,
                    WAYLAND_DISPLAY=WAYLAND_NAME, XDG_SESSION_TYPE="wayland")

    def pw_cli(self, *args):
        """pw-cli as a client of this session's pipewire: it comes and goes."""
        return subprocess.run(desktopuser.prefix() + ["pw-cli", *args], env=self.env(),
                              capture_output=True, text=True, timeout=20, check=True).stdout

    def pw_objects(self):
        """pw-dump's objects: [{id, type, info: {props}}]."""
        out = subprocess.run(desktopuser.prefix() + ["pw-dump"], env=self.env(),
                             capture_output=True, text=True, timeout=20, check=True).stdout
        return json.loads(out)

    def logical_monitors(self):
        """DisplayConfig's logical monitors as mutter reports them: [(x, y, scale, primary,
        connector, mode width, mode height, layout mode)], read with Debian's python3-dbus."""
        script = (
            "import dbus, json\n"
            "c = dbus.Interface(dbus.SessionBus().get_object('org.gnome.Mutter.DisplayConfig',"
            " '/org/gnome/Mutter/DisplayConfig'), 'org.gnome.Mutter.DisplayConfig')\n"
            "_, monitors, logical, props = c.GetCurrentState()\n"
            "modes = {m[0][0]: [(int(x[1]), int(x[2])) for x in m[1] if x[6].get('is-current')][0]"
            " for m in monitors}\n"
            "print(json.dumps([[int(l[0]), int(l[1]), float(l[2]), bool(l[4]), str(l[5][0][0]),"
            " *modes[l[5][0][0]], int(props.get('layout-mode', 1))] for l in logical]))\n")
        out = subprocess.run(desktopuser.prefix() + [SYSTEM_PYTHON, "-c", script], env=self.env(),
                             capture_output=True,
                             text=True, timeout=20, check=True)
        return [tuple(m) for m in json.loads(out.stdout)]

    def canvas(self, test, color="0000ff", marker="ffffff", size=16, pressed=None):
        """A fullscreen native client (wl_pointer_canvas) on the first monitor, drawing a
        marker whose top-left corner is where the pointer is, and filled with `pressed`
        while the left button is held, when given; ended with the test."""
        extra = ["--pressed", pressed] if pressed else []
        proc = subprocess.Popen(desktopuser.prefix() + [
                                    os.path.join(self.bin, "wl_pointer_canvas"), "--color", color,
                                    "--marker", marker, "--size", str(size), *extra],
                                env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        if proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("the canvas did not start")
        return proc

    def pid(self, name):
        return self.procs[name].pid

    def kill(self, name):
        """Kills one service at once (SIGKILL), as a crash would."""
        proc = self.procs.get(name)
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()

    def pointer(self, test, connector="Meta-0"):
        """A remote-desktop pointer on the monitor, ended with the test."""
        device = Pointer(self.env(), connector)
        test.addCleanup(device.close)
        return device

    def __exit__(self, *exc):
        # Clients first, the bus last.
        for name in ("mutter", "wireplumber", "pipewire", "dbus"):
            end_process(self.procs.get(name))
        if self.runtime:
            if not self.log.closed:
                self.log.close()
            shutil.rmtree(self.runtime, ignore_errors=True)


class Pointer:
    """Absolute motion and buttons through mutter's RemoteDesktop (gnome_input.py)."""

    def __init__(self, env, connector):
        # The helper's source goes in as an argument: the user may not reach the tests' folder.
        with open(INPUT_HELPER) as f:
            source = f.read()
        self.proc = subprocess.Popen(desktopuser.prefix() + [SYSTEM_PYTHON, "-c", source, connector],
                                     env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("the input helper did not start: " + line +
                               self.proc.stdout.read())

    def _send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"{command}: {answer}")

    def move(self, x, y):
        self._send(f"move {x} {y}")

    def button(self, code, pressed):
        self._send(f"button {code} {1 if pressed else 0}")

    def close(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        if self.proc.poll() is None:
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
