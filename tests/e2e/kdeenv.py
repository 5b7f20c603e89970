"""A private headless KDE Plasma desktop for checking the recorder's screen-cast portal
backend on KWin 5.27 and xdg-desktop-portal-kde by hand (kde_portal_checks.py).

In a runtime folder of its own (mode 0700, removed at the end), as the desktop's
ordinary user (desktopuser) as a real session runs: a session bus, pipewire,
wireplumber, KWin (kwin_wayland --virtual, with Xwayland for X clients),
xdg-desktop-portal-kde and xdg-desktop-portal, with a home of their own so the
grants the portal keeps never outlive the environment. Everything is stopped at
the end, the services the bus started on demand too.

KWin runs from a copy of its binary: the packaged one carries the file
capability cap_sys_resource, which a container cannot grant (exec fails), and a
plain copy has none. The portal loads only KDE's backend (XDG_DESKTOP_PORTAL_DIR
names a folder with kde.portal alone), so it never tries GNOME's.

KWin is read through scripts it runs for any client of the session bus
(kwin_client.py, as the desktop's user under Debian's /usr/bin/python3): its
windows, its pointer and its outputs. Its virtual backend has no way to move the
pointer (a script cannot, and its fake-input protocol is for programs named in a
desktop file); backend="x11" runs KWin's X11 windowed backend inside an Xvfb of
its own instead, where xdotool on that Xvfb moves KWin's pointer (move_pointer).
There KWin composites without OpenGL (llvmpipe cannot bind X pixmaps), and
KWin 5.27 then crashes as soon as a window stream starts: use it for the pointer
and for monitor streams only.

The recorder (command(), run_vesk(), with env()) runs as that user too, on the
whole session bus, as a KDE application does; its runtime folder holds KWin's
Wayland socket and no PipeWire socket, so its pictures can only come through
the portal's OpenPipeWireRemote. Its restore tokens go to an XDG_STATE_HOME of
the environment's own (token_dir())."""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time

import desktopuser
from desktopservices import PORTAL, SYSTEM_PYTHON, PortalDesktop, end_process, recorder_env
from desktopservices import HelperError  # noqa: F401 (what the helpers' calls raise)
from xenv import BINARY, base_env, fixture

KWIN = "/usr/bin/kwin_wayland"
PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
KDE_PORTAL_FILE = "/usr/share/xdg-desktop-portal/portals/kde.portal"
KDE_IMPL = "org.freedesktop.impl.portal.desktop.kde"
WAYLAND_NAME = "vesk-kwin"


def missing_tools():
    """What this environment needs that is not installed (empty when all is)."""
    missing = [t for t in ("pipewire", "wireplumber", "dbus-daemon", "setpriv", "Xwayland",
                           "Xvfb", "xdotool", "gst-launch-1.0", "pw-dump")
               if not shutil.which(t)]
    for path in (KWIN, PORTAL, PORTAL_KDE, KDE_PORTAL_FILE):
        if not os.path.exists(path):
            missing.append(path)
    if not os.path.exists("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so"):
        missing.append("qtwayland5")
    if subprocess.run([SYSTEM_PYTHON, "-c", "import dbus; from gi.repository import GLib"],
                      capture_output=True).returncode:
        missing.append("python3-dbus, python3-gi")
    if shutil.which("gst-inspect-1.0") and subprocess.run(
            ["gst-inspect-1.0", "pipewiresrc"], capture_output=True).returncode:
        missing.append("gstreamer1.0-pipewire")
    return missing


class Kde(PortalDesktop):
    """width, height: each of KWin's outputs, `outputs` of them side by side (Virtual-0,
    Virtual-1, ...; X11-0, ... with backend="x11")."""

    HELPER = "kwin_client.py"
    HELPER_NAME = "KWin"

    def __init__(self, width=1280, height=800, outputs=1, backend="virtual"):
        if backend not in ("virtual", "x11"):
            raise ValueError("backend is virtual or x11")
        self.width, self.height, self.output_count = width, height, outputs
        self.backend = backend
        self.procs = {}
        self.windows_opened = []
        self.helpers = []
        self.desktop = None
        self.runtime = None
        self.bus = None
        self.log = None
        self.xvfb_display = None
        self.xwayland_display = None
        self.timings = {}

    def _runtime_dir(self):
        return self.runtime

    def _bus_address(self):
        return self.bus

    # -- starting ----------------------------------------------------------------------

    def _start(self):
        began = time.monotonic()
        desktopuser.ensure_user()
        self.runtime = tempfile.mkdtemp(prefix="vesk-kde-")
        os.chmod(self.runtime, 0o700)
        desktopuser.give(self.runtime)
        self.log = open(os.path.join(self.runtime, "services.log"), "w")
        # The programs the user runs, copied where that user can reach them; KWin's
        # copy is without the file capability the package gives it.
        self.bin = self._dir("bin")
        for program in (KWIN, BINARY, fixture("fixture_window")):
            shutil.copy(program, self.bin)
            desktopuser.give(os.path.join(self.bin, os.path.basename(program)))
        # KWin reads the scripts kwin_client.py writes here.
        self.scripts = self._dir("scripts")
        # Pictures the cast helper writes.
        self.shots = self._dir("shots")
        # The portal's only backend.
        self.portals = self._dir("portals")
        shutil.copy(KDE_PORTAL_FILE, self.portals)
        self._make_homes(WAYLAND_NAME)

        step = time.monotonic()
        self.bus = "unix:path=" + os.path.join(self.runtime, "bus")
        self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + self.bus], self._session_env())
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, "bus")), "dbus-daemon")
        # Services the bus starts on demand (the permission store, the document
        # portal) get the desktop's session and the portal's home.
        self._start_desktop_helper(self.env_desktop())
        self._spawn("pipewire", ["pipewire"], self._session_env())
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "pipewire")
        self._spawn("wireplumber", ["wireplumber"], self._session_env())
        self.timings["session"] = time.monotonic() - step

        if self.backend == "x11":
            step = time.monotonic()
            self._start_xvfb()
            self.timings["xvfb"] = time.monotonic() - step

        step = time.monotonic()
        self._start_kwin()
        self.timings["kwin"] = time.monotonic() - step

        step = time.monotonic()
        self._spawn("xdg-desktop-portal-kde", [PORTAL_KDE], self._portal_env())
        self._wait(lambda: self.has_name(KDE_IMPL), "xdg-desktop-portal-kde")
        self.timings["portal-kde"] = time.monotonic() - step

        step = time.monotonic()
        self._start_portal(self.has_name)
        self.timings["portal"] = time.monotonic() - step
        self.timings["total"] = time.monotonic() - began

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 f"{self.width * self.output_count}x{self.height}x24",
                                 "-nolisten", "tcp", "-noreset"],
                        self._session_env(), pass_fds=(write_end,))
        finally:
            os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([pipe], [], [], 10)
                chunk = pipe.read(1) if ready else b""
                if not chunk:
                    raise RuntimeError("Xvfb did not start: " + self.log_tail())
                number += chunk
        self.xvfb_display = ":" + number.decode().strip()

    def _start_kwin(self):
        argv = [os.path.join(self.bin, "kwin_wayland"), "--socket", WAYLAND_NAME,
                "--width", str(self.width), "--height", str(self.height),
                "--output-count", str(self.output_count), "--no-lockscreen",
                "--no-global-shortcuts", "--no-kactivities", "--xwayland"]
        env = self._session_env()
        if self.backend == "virtual":
            argv.insert(1, "--virtual")
        else:
            argv[1:1] = ["--x11-display", self.xvfb_display]
            env["DISPLAY"] = self.xvfb_display
        self._spawn("kwin", argv, env)
        self._wait(lambda: os.path.exists(os.path.join(self.runtime, WAYLAND_NAME))
                   and self.has_name("org.kde.KWin"), "kwin_wayland")
        # KWin starts its Xwayland itself, on a display number it picks.
        self._wait(self._find_xwayland, "Xwayland")

    def _find_xwayland(self):
        kwin = self.procs["kwin"].pid
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if parent == kwin and os.path.basename(argv[0]) == b"Xwayland" and len(argv) > 1:
                self.xwayland_display = argv[1].decode()
                self.xwayland_pid = int(entry)
                return True
        return False

    def _session_env(self):
        return dict(base_env(), XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=self.bus,
                    HOME=self.runtime, XDG_CONFIG_HOME=os.path.join(self.runtime, "config"))

    def _portal_env(self, activation=False):
        env = dict(self.portal_dirs, WAYLAND_DISPLAY=WAYLAND_NAME, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="KDE", QT_QPA_PLATFORM="wayland",
                   XDG_DESKTOP_PORTAL_DIR=self.portals, GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1")
        if activation:
            return env
        return dict(self._session_env(), **env)

    def log_tail(self):
        if not self.log:
            return ""
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()[-3000:]

    def has_name(self, name):
        return self.desktop.call("owner", name=name)["pid"] != 0

    def alive(self, name):
        """Whether a service of ours ("kwin", "xdg-desktop-portal-kde", ...) still runs."""
        proc = self.procs.get(name)
        return proc is not None and proc.poll() is None

    # -- the desktop ---------------------------------------------------------------------

    def env_desktop(self):
        """The environment of a client of the desktop on the whole bus, with PipeWire."""
        env = dict(self._session_env(), WAYLAND_DISPLAY=WAYLAND_NAME, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="KDE")
        if self.xwayland_display:
            env["DISPLAY"] = self.xwayland_display
        return env

    def windows(self):
        """KWin's windows, read by a KWin script: [{caption, resourceClass (lower case, as
        KWin keeps it), resourceName, pid, frameGeometry {x, y, width, height},
        internalId ("{uuid}"), windowId (the X window; absent for Wayland clients, whose
        resourceClass is their app id and resourceName their program's name), normalWindow,
        minimized, desktopWindow, dock, screen}]."""
        return self.desktop.call("windows", folder=self.scripts)["windows"]

    def cursor_pos(self):
        """KWin's pointer position (workspace.cursorPos): (x, y)."""
        got = self.desktop.call("cursor", folder=self.scripts)
        return got["x"], got["y"]

    def run_script(self, source, expect=1, timeout=5):
        """Runs a KWin script whose deliver(value) sends a value back: {"values", "id" (the
        id loadScript gave), "unloaded", "times_ms" {load, run, delivered, unload}}."""
        return self.desktop.call("script", source=source, folder=self.scripts, expect=expect,
                                 timeout=timeout)

    def outputs(self):
        """KWin's outputs as its support information lists them: [{name, enabled, x, y,
        width, height, scale}]."""
        return self.desktop.call("outputs")["outputs"]

    def move_pointer(self, x, y):
        """Moves KWin's pointer to (x, y) of its desktop. Only the X11 windowed backend
        can: xdotool on the Xvfb it runs in. (On the virtual backend nothing can, and
        xdotool on Xwayland moves only Xwayland's own idea of the pointer.)"""
        if self.backend != "x11":
            raise RuntimeError("KWin's virtual backend offers no way to move its pointer")
        subprocess.run(desktopuser.prefix() + ["xdotool", "mousemove", str(x), str(y)],
                       env=dict(self._session_env(), DISPLAY=self.xvfb_display),
                       check=True, capture_output=True, timeout=10)

    def open_window(self, test=None, title="Vesk KDE window", color="ff0000", size=(320, 240),
                    at=(100, 80), wm_class=("vesk", "VeskWindow"), timeout=10):
        """An X client (tests/fixtures' fixture_window through KWin's Xwayland): a solid
        window of the colour, managed by KWin. Returns KWin's record of it (see windows())
        with "proc" added; closed with the test, or at the environment's end. Its
        _NET_WM_PID is its own pid, so KWin's pid is the process's."""
        width, height = size
        argv = desktopuser.prefix() + [
            "sh", "-c", 'exec "$0" "$@" --net-wm-pid $$', os.path.join(self.bin, "fixture_window"),
            "--title", title, "--class", *wm_class, "--size", str(width), str(height),
            "--at", str(at[0]), str(at[1]), "--color", color]
        proc = subprocess.Popen(argv, env=dict(self._session_env(),
                                               DISPLAY=self.xwayland_display),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=self.log)
        self.windows_opened.append(proc)
        if test is not None:
            test.addCleanup(self.close_window, proc)
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        line = proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            raise RuntimeError("the window did not map: " + self.log_tail())
        window_id = int(line)
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.windows() if w.get("windowId") == window_id]
            if found and found[0]["frameGeometry"]["width"] > 0:
                return dict(found[0], proc=proc)
            if time.monotonic() > deadline:
                raise RuntimeError(f"KWin does not list window {window_id}")
            time.sleep(0.05)

    def open_wayland_window(self, test=None, color="0000ff", marker="ffffff", timeout=10):
        """A native Wayland client (tests/fixtures' wl_pointer_canvas): fullscreen in the
        colour, with a 16-pixel square of the marker's colour whose top-left corner is where
        the pointer is. Returns KWin's record of it with "proc" added; closed with the test,
        or at the environment's end."""
        program = os.path.join(self.bin, "wl_pointer_canvas")
        if not os.path.exists(program):
            shutil.copy(fixture("wl_pointer_canvas"), self.bin)
            desktopuser.give(program)
        proc = subprocess.Popen(desktopuser.prefix() + [program, "--color", color,
                                                        "--marker", marker],
                                env=self.env_desktop(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=self.log)
        self.windows_opened.append(proc)
        if test is not None:
            test.addCleanup(self.close_window, proc)
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        if not ready or proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("the Wayland window did not start: " + self.log_tail())
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.windows() if w["pid"] == proc.pid]
            if found and found[0]["frameGeometry"]["width"] > 0:
                return dict(found[0], proc=proc)
            if time.monotonic() > deadline:
                raise RuntimeError(f"KWin does not list the window of pid {proc.pid}")
            time.sleep(0.05)

    def close_window(self, proc):
        end_process(proc)
        if not proc.stdout.closed:
            proc.stdout.close()

    # -- grants --------------------------------------------------------------------------

    def seed_monitor_grant(self, token, position="0x0"):
        """A KDE screen-cast grant of the output at that global position ("XxY", as
        portal-kde names an output), as portal-kde stores it: a recording with that restore
        token then starts without the chooser. Returns the grant's payload bytes."""
        return bytes.fromhex(self.desktop.call("seed", token=token, outputs=[position],
                                               windows=[])["payload"])

    def seed_window_grant(self, token, window_uuid):
        """A KDE screen-cast grant of one window, named by KWin's internalId with its braces
        ("{...}", as KWin's window management tells portal-kde). Returns the payload bytes."""
        return bytes.fromhex(self.desktop.call("seed", token=token, outputs=[],
                                               windows=[window_uuid])["payload"])

    def grant(self, token):
        """The permission store's entry under the token: {"permissions", "data": [session,
        version, payload (hex)]}, or None."""
        return super().grant(token)

    def cast_client(self, test=None):
        """A portal client of our own on the whole bus (kwin_client.py "cast"): .call("create"),
        .call("select", types=..., restore_token=...), .call("start"), .call("remote"),
        .call("frame", path=os.path.join(kde.shots, NAME)), ... Ended with the test, or at
        the environment's end."""
        return self._cast_client(self.env_desktop(), test)

    def pw_objects(self):
        """pw-dump's objects (the desktop's PipeWire, as the desktop's user). While objects
        come and go pw-dump may print a second document of changes after the first: they
        are applied in order (an object with "info" null has gone)."""
        out = subprocess.run(desktopuser.prefix() + ["pw-dump"], env=self.env_desktop(),
                             capture_output=True, text=True, timeout=20, check=True).stdout
        decoder, at, objects = json.JSONDecoder(), 0, {}
        while at < len(out):
            if out[at].isspace():
                at += 1
                continue
            document, at = decoder.raw_decode(out, at)
            for item in document:
                if item.get("info") is None and "type" not in item:
                    objects.pop(item["id"], None)
                else:
                    objects[item["id"]] = item
        return list(objects.values())

    # -- the recorder's side -----------------------------------------------------------

    def env(self):
        """The recorder's environment: the session bus, a runtime folder with KWin's Wayland
        socket and no PipeWire, its own home and XDG_STATE_HOME."""
        return recorder_env(DBUS_SESSION_BUS_ADDRESS=self.bus,
                            XDG_RUNTIME_DIR=self.client_runtime, HOME=self.client_home,
                            XDG_STATE_HOME=self.state_home, XDG_SESSION_TYPE="wayland",
                            XDG_CURRENT_DESKTOP="KDE", WAYLAND_DISPLAY=WAYLAND_NAME)

    def save_token(self, output, token):
        """Puts a token file where the recorder keeps them (display-<output>.token), as the
        desktop's user and with the modes the recorder gives them."""
        return self._save_token(f"display-{output}.token", token)

    def window_token_path(self, window_uuid):
        """The recorder's token file of a window: window-<KWin's UUID>.token, its braces
        escaped as %7B and %7D."""
        name = window_uuid.replace("{", "%7B").replace("}", "%7D")
        return os.path.join(self.token_dir(), f"window-{name}.token")

    def save_window_token(self, window_uuid, token):
        """Puts a token file for the window where the recorder keeps them."""
        return self._save_token(os.path.basename(self.window_token_path(window_uuid)), token)

    def _save_token(self, name, token):
        folder = self.token_dir()
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(token + "\n")
        os.chmod(path, 0o600)
        for p in (folder, path):
            desktopuser.give(p)
        return path

    # -- the end -------------------------------------------------------------------------

    def __exit__(self, *exc):
        self._close_helpers()
        for proc in self.windows_opened:
            self.close_window(proc)
        # Clients first, the bus last.
        for name in ("xdg-desktop-portal", "xdg-desktop-portal-kde", "kwin", "xvfb",
                     "wireplumber", "pipewire"):
            end_process(self.procs.get(name))
        bus = self.procs.get("dbus")
        # KWin's Xwayland carries the bus's address too: it goes with what the bus started.
        self._end_session({bus.pid} if bus else (), lambda: end_process(bus))
        self._remove_x_leftovers()
        if self.log and not self.log.closed:
            self.log.close()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def _remove_x_leftovers(self):
        """KWin makes Xwayland's lock file (with its own pid) and socket itself; a KWin that
        did not end cleanly leaves them, and later X servers would skip that number."""
        if not self.xwayland_display:
            return
        number = self.xwayland_display.lstrip(":")
        lock = f"/tmp/.X{number}-lock"
        try:
            with open(lock) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        kwin = self.procs.get("kwin")
        if kwin and pid == kwin.pid and not os.path.exists(f"/proc/{pid}"):
            for path in (lock, f"/tmp/.X11-unix/X{number}"):
                try:
                    os.unlink(path)
                except OSError:
                    pass

