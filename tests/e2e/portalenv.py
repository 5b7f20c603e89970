"""The freedesktop screen-cast portal (GNOME's) over the private headless mutter
of gnomeenv, for the end-to-end tests of the recorder's portal backend.

Besides gnomeenv's session (bus, pipewire, wireplumber, mutter, all as the
desktop's user) it runs xdg-desktop-portal-gnome and xdg-desktop-portal on
that bus, with a home of their own, so the grants the portal keeps (in the
permission store under $XDG_DATA_HOME/flatpak/db) never outlive the
environment. The recorder sees that desktop as a sandboxed application does:
its bus is an xdg-dbus-proxy that lets it talk to org.freedesktop.portal.*
and nothing else, and its runtime folder has no PipeWire socket, so its
pictures can only come through the fd of OpenPipeWireRemote. Its restore
tokens go to an XDG_STATE_HOME of the environment's own.

The D-Bus work is done by portal_client.py, as the desktop's user under
Debian's /usr/bin/python3: one long-lived "desktop" helper on the whole bus
(grants, monitors, mutter's RemoteDesktop input, RecordVirtual monitors), and
"cast" clients on the narrowed bus for tests that play the portal's client
themselves. The portal's dialog is found on screen by its Share button in
pictures of mutter's own screen casts (gst-launch-1.0 with pipewiresrc), and
answered through RemoteDesktop."""

import os
import select
import shutil
import signal
import subprocess
import threading
import time

import desktopuser
import gnomeenv
from desktopservices import PORTAL, PortalDesktop, end_pid, end_process, recorder_env
from desktopservices import HelperError  # noqa: F401 (what the helpers' calls raise)
from gnomeenv import SYSTEM_PYTHON, WAYLAND_NAME

PORTAL_GNOME = "/usr/libexec/xdg-desktop-portal-gnome"
GNOME_IMPL = "org.freedesktop.impl.portal.desktop.gnome"

# evdev codes
BUTTON_LEFT = 272
KEY_ESCAPE = 1

# The dialog's Share button (Adwaita's suggested action), insensitive until a
# row is chosen, then sensitive; nothing else on the dialog has these colours.
SHARE_OFF = (144, 183, 231)
SHARE_ON = (53, 132, 228)
# The dialog's body, around its rows: rows are white, a chosen one grey.
DIALOG_BODY = (250, 250, 250)
# The pauses between injected events: a very fast first click did not select.
PAUSE = 0.3


def missing_tools():
    """What these tests need that is not installed (empty when all is)."""
    missing = gnomeenv.missing_tools()
    for path in (PORTAL, PORTAL_GNOME):
        if not os.access(path, os.X_OK):
            missing.append(os.path.basename(path))
    missing += [t for t in ("xdg-dbus-proxy", "gst-launch-1.0", "gst-inspect-1.0")
                if not shutil.which(t)]
    if shutil.which("gst-inspect-1.0") and subprocess.run(
            ["gst-inspect-1.0", "pipewiresrc"], capture_output=True).returncode:
        missing.append("gstreamer1.0-pipewire")
    if subprocess.run([SYSTEM_PYTHON, "-c", "from gi.repository import GLib"],
                      capture_output=True).returncode:
        missing.append("python3-gi")
    return missing


class Screen:
    """The latest pictures of one monitor, from a mutter screen-cast node (the
    RemoteDesktop session's), as raw RGB read from gst-launch-1.0. mutter sends
    a picture only when the screen changes: pipewiresrc repeats the last one."""

    def __init__(self, env, node, width, height):
        self.width, self.height = width, height
        self.frame = None
        self.frames = 0
        self.proc = subprocess.Popen(
            desktopuser.prefix() + [
                "gst-launch-1.0", "-q", "pipewiresrc", f"path={node}", "keepalive-time=100",
                "always-copy=true", "!", "videoconvert", "!",
                f"video/x-raw,format=RGB,width={width},height={height}", "!", "fdsink", "fd=1"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        size = self.width * self.height * 3
        while True:
            data = b""
            while len(data) < size:
                chunk = self.proc.stdout.read(size - len(data))
                if not chunk:
                    return
                data += chunk
            self.frame = data
            self.frames += 1

    def close(self):
        end_process(self.proc)
        self.thread.join(timeout=5)
        self.proc.stdout.close()


def _colour_blocks(frame, width, height, colour, tolerance=3):
    """The blocks of pixels of a colour: [(left, top, right, bottom, count)], every other
    pixel of a row looked at (enough for a button), pixels within 4 of a block joining it."""
    blocks = []
    stride = width * 3
    for y in range(height):
        row = frame[y * stride:(y + 1) * stride]
        for x in range(0, stride, 3 * 2):
            if (abs(row[x] - colour[0]) <= tolerance and abs(row[x + 1] - colour[1]) <= tolerance
                    and abs(row[x + 2] - colour[2]) <= tolerance):
                px = x // 3
                for b in blocks:
                    if b[0] - 4 <= px <= b[2] + 4 and b[1] - 4 <= y <= b[3] + 4:
                        b[0], b[1] = min(b[0], px), min(b[1], y)
                        b[2], b[3] = max(b[2], px), max(b[3], y)
                        b[4] += 1
                        break
                else:
                    blocks.append([px, y, px, y, 1])
    return blocks


def find_dialog(frame, width, height):
    """The portal's "Screen Share" dialog in a picture: {"share": (x, y) of its Share
    button, "enabled": whether Share can be pressed, "rows": [(x, y)] of its monitor rows
    from the top}, or None when it is not on screen."""
    button = None
    for colour, enabled in ((SHARE_ON, True), (SHARE_OFF, False)):
        # A button is a solid block of some 80 x 30 pixels (half of them counted); the
        # ticked check box beside "Remember this selection" has Share's colour too.
        for left, top, right, bottom, count in _colour_blocks(frame, width, height, colour):
            if count > 400 and (right - left) * (bottom - top) / 2 < count * 1.5:
                button = (left, top, right, bottom)
        if button:
            break
    if not button:
        return None
    left, top, right, bottom = button
    # The rows lie under the header, across the dialog: down a column a little left
    # of Share (clear of the texts above them), a row is a run of one neutral light
    # grey or white that is not the body's; a line of another grey parts two rows.
    column = max(0, left - 40)
    rows, run, run_colour = [], None, None
    for y in range(bottom + 1, height + 1):
        colour = None
        if y < height:
            i = (y * width + column) * 3
            r, g, b = frame[i], frame[i + 1], frame[i + 2]
            if r == g == b and r >= 200 and abs(r - DIALOG_BODY[0]) > 1:
                colour = r
        if colour != run_colour:
            if run_colour is not None and y - run >= 30:
                rows.append((column, (run + y) // 2))
            run, run_colour = y, colour
    return {"share": ((left + right) // 2, (top + bottom) // 2), "enabled": enabled,
            "rows": rows}


class Portal(PortalDesktop):
    """monitors: [(width, height)], mutter's virtual monitors Meta-0, Meta-1, ...
    wayland: whether the recorder may reach mutter's Wayland socket too (as a sandboxed
    application with the Wayland socket does); its bus is narrowed to the portal either way.

    The desktop itself is self.gnome (a gnomeenv.Gnome): its canvas(), pointer(),
    logical_monitors() and env() are the desktop's own, on the whole bus. From the first
    answer_dialog() or screenshot() on, a RemoteDesktop session of ours films every
    monitor there was then (one mutter node each, seen in pw-dump) until the end."""

    HELPER = "portal_client.py"
    HELPER_NAME = "portal"

    def __init__(self, monitors=((640, 360),), wayland=True):
        self.gnome = gnomeenv.Gnome(monitors=monitors)
        self.wayland = wayland
        self.procs = {}
        self.desktop = None
        self.helpers = []
        self.proxy_ready = None
        self.log = None
        self.timings = {}
        self.gnome_started = False

    def _runtime_dir(self):
        return self.gnome.runtime

    def _bus_address(self):
        return self.gnome.bus

    # -- starting ----------------------------------------------------------------------

    def _start(self):
        began = time.monotonic()
        self.gnome.__enter__()
        self.gnome_started = True
        self.timings["gnome"] = time.monotonic() - began
        # The recorder's runtime folder gets the proxy's socket (_start_proxy).
        self._make_homes(WAYLAND_NAME if self.wayland else None)
        self.log = open(os.path.join(self.gnome.runtime, "portal.log"), "w")

        step = time.monotonic()
        # Services the bus starts on demand (the permission store, the document
        # portal, a portal-gnome started again by a call) get the desktop's session
        # and the portal's home; accessibility is left out, so no AT-SPI bus comes.
        self._start_desktop_helper(self.gnome.env())
        self.timings["helper"] = time.monotonic() - step

        step = time.monotonic()
        self._spawn("xdg-desktop-portal-gnome", [PORTAL_GNOME], self._portal_env())
        self._wait(lambda: self.gnome.has_name(GNOME_IMPL), "xdg-desktop-portal-gnome")
        self.timings["portal-gnome"] = time.monotonic() - step

        step = time.monotonic()
        self._start_portal(self.gnome.has_name)
        self.timings["portal"] = time.monotonic() - step

        step = time.monotonic()
        self._start_proxy()
        self.timings["proxy"] = time.monotonic() - step
        self.timings["total"] = time.monotonic() - began

    def _portal_env(self, activation=False):
        env = dict(self.portal_dirs, WAYLAND_DISPLAY=WAYLAND_NAME, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="GNOME", GDK_BACKEND="wayland", GTK_A11Y="none",
                   NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        if activation:
            return env
        return dict(self.gnome.env(), **env)

    def _start_proxy(self):
        # The proxy writes a byte to its --fd once it listens, and ends when the
        # other end of that pipe closes.
        read_end, write_end = os.pipe()
        try:
            self._spawn("xdg-dbus-proxy",
                        ["xdg-dbus-proxy", f"--fd={write_end}", self.gnome.bus,
                         os.path.join(self.client_runtime, "bus"), "--filter",
                         "--talk=org.freedesktop.portal.*"],
                        self.gnome.env(), pass_fds=(write_end,))
        finally:
            os.close(write_end)
        self.proxy_ready = read_end
        ready, _, _ = select.select([read_end], [], [], 10)
        if not ready or not os.read(read_end, 1):
            raise RuntimeError("xdg-dbus-proxy did not start: " + self.log_tail())

    def log_tail(self):
        with open(self.log.name) as f:
            portal = f.read()[-3000:]
        return portal + "\n--- gnome ---\n" + self.gnome.log_tail()

    # -- the recorder's side -----------------------------------------------------------

    def env(self):
        """The recorder's environment: the narrowed bus, a runtime folder without PipeWire
        (with mutter's Wayland socket when `wayland`), its own home and XDG_STATE_HOME."""
        env = recorder_env(
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.client_runtime, "bus"),
            XDG_RUNTIME_DIR=self.client_runtime, HOME=self.client_home,
            XDG_STATE_HOME=self.state_home, XDG_SESSION_TYPE="wayland",
            XDG_CURRENT_DESKTOP="GNOME")
        if self.wayland:
            env["WAYLAND_DISPLAY"] = WAYLAND_NAME
        return env

    def command(self, *args):
        return self.gnome.command(*args)

    def cast_client(self, test=None):
        """A portal client of our own on the recorder's bus (portal_client.py "cast"):
        .call("create"), .call("select", restore_token=...), .send("start") then
        answer_dialog() then .reply(), .call("remote"), .call("frame", path=...), ...
        Ended with the test, or at the environment's end."""
        return self._cast_client(self.env(), test)

    # -- grants --------------------------------------------------------------------------

    def monitors(self):
        """DisplayConfig's monitors in its order: connector, vendor, product, serial,
        width, height, x, y."""
        return self.desktop.call("monitors")["monitors"]

    def seed_grant(self, token, monitor_index=0):
        """A GNOME screen-cast grant of one monitor (index in DisplayConfig's order) under
        the token, as the dialog's "Remember this selection" stores it: a recording with
        that restore token then starts without the dialog. Returns the monitor's
        "vendor:product:serial"."""
        return self.desktop.call("seed", token=token, monitor=monitor_index)["monitor"]

    # -- the dialog ----------------------------------------------------------------------

    def _screens(self, connectors=None):
        nodes = self.desktop.call("input")["nodes"]
        screens = {}
        try:
            for m in self.monitors():
                # Monitors added after the input session (RecordVirtual's) have no node.
                if m["connector"] not in nodes or (connectors is not None
                                                   and m["connector"] not in connectors):
                    continue
                screens[m["connector"]] = Screen(self.gnome.env(), nodes[m["connector"]],
                                                 m["width"], m["height"])
        except BaseException:
            for s in screens.values():
                s.close()
            raise
        return screens

    def _look(self, screens):
        """(connector, dialog) of the first monitor whose latest picture shows the dialog."""
        for connector, screen in screens.items():
            frame = screen.frame
            if frame is not None:
                dialog = find_dialog(frame, screen.width, screen.height)
                if dialog:
                    return connector, dialog
        return None, None

    def _until(self, screens, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            connector, dialog = self._look(screens)
            if condition(dialog):
                return connector, dialog
            if time.monotonic() > deadline:
                raise TimeoutError(what)
            # Each look is a new picture (pipewiresrc repeats the last every 0.1 s).
            time.sleep(0.1)

    def screenshot(self, connector="Meta-0", timeout=10):
        """A picture of a monitor as mutter casts it: (width, height, raw RGB bytes)."""
        screens = self._screens([connector])
        try:
            if connector not in screens:
                raise ValueError("no monitor " + connector)
            screen = screens[connector]
            deadline = time.monotonic() + timeout
            # The first picture of a new consumer may be black: the second is kept.
            while screen.frames < 2:
                if time.monotonic() > deadline:
                    raise TimeoutError("no picture of " + connector)
                time.sleep(0.05)
            return screen.width, screen.height, screen.frame
        finally:
            for s in screens.values():
                s.close()

    def dialog_on_screen(self, timeout=5):
        """Whether the portal's dialog shows on a monitor now (looked at for up to
        `timeout` seconds): its connector, or None."""
        screens = self._screens()
        try:
            connector, _ = self._until(screens, lambda d: d is not None, timeout, "")
            return connector
        except TimeoutError:
            return None
        finally:
            for s in screens.values():
                s.close()

    def _click(self, connector, x, y):
        self.desktop.call("move", connector=connector, x=x, y=y)
        time.sleep(PAUSE)
        self.desktop.call("button", code=BUTTON_LEFT, pressed=True)
        time.sleep(PAUSE)
        self.desktop.call("button", code=BUTTON_LEFT, pressed=False)
        released = time.monotonic()
        time.sleep(PAUSE)
        return released

    def answer_dialog(self, choice="share", row=0, timeout=30):
        """Waits for the portal's "Screen Share" dialog and answers it as a person would:
        "share" chooses the row-th monitor (rows in DisplayConfig's order) and presses Share;
        "cancel" presses Escape. Returns once the dialog has gone: {"connector" it showed on,
        and the time.monotonic() when it was seen ("shown_at"), when the answering event
        went ("answered_at") and when it was seen gone ("gone_at")}."""
        if choice not in ("share", "cancel"):
            raise ValueError("choice is share or cancel")
        screens = self._screens()
        try:
            connector, dialog = self._until(screens, lambda d: d is not None, timeout,
                                            "the portal's dialog did not show")
            shown = time.monotonic()
            # Just mapped, the dialog may not take input yet.
            time.sleep(PAUSE)
            if choice == "cancel":
                # The press alone answers: the portal may answer before the release.
                self.desktop.call("key", code=KEY_ESCAPE, pressed=True)
                answered = time.monotonic()
                time.sleep(0.05)
                self.desktop.call("key", code=KEY_ESCAPE, pressed=False)
            else:
                if row >= len(dialog["rows"]):
                    raise ValueError(f"the dialog has {len(dialog['rows'])} rows, not {row + 1}")
                for _ in range(3):
                    self._click(connector, *dialog["rows"][row])
                    try:
                        connector, dialog = self._until(screens, lambda d: d and d["enabled"],
                                                        2, "")
                        break
                    except TimeoutError:
                        continue
                else:
                    raise RuntimeError("choosing a row did not make Share pressable")
                answered = self._click(connector, *dialog["share"])
            self._until(screens, lambda d: d is None, 10, "the dialog stayed after the answer")
            return {"connector": connector, "shown_at": shown, "answered_at": answered,
                    "gone_at": time.monotonic()}
        finally:
            for s in screens.values():
                s.close()

    # -- the portal's backend ------------------------------------------------------------

    def portal_gnome_alive(self):
        """Whether a portal-gnome serves the bus (ours, or one the bus started on demand)."""
        return self.gnome.has_name(GNOME_IMPL)

    def kill_portal_gnome(self):
        """Kills portal-gnome at once (SIGKILL), as a crash would: the screen casts it made
        end and their nodes vanish, with no Session.Closed. The bus starts another on
        demand when the portal next calls it (with the desktop's environment)."""
        proc = self.procs.get("xdg-desktop-portal-gnome")
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        # One the bus started on demand after ours had gone.
        pid = self.desktop.call("owner", name=GNOME_IMPL)["pid"]
        if pid and not (proc and pid == proc.pid):
            end_pid(pid, signal.SIGKILL)

    def restart_portal_gnome(self):
        """Ends any portal-gnome and starts ours again (after a crash, say): xdg-desktop-portal
        then serves new sessions through it. Returns the seconds taken."""
        began = time.monotonic()
        for _ in range(3):
            self.kill_portal_gnome()
            self._spawn("xdg-desktop-portal-gnome", [PORTAL_GNOME], self._portal_env())
            proc = self.procs["xdg-desktop-portal-gnome"]
            deadline = time.monotonic() + 30
            # Ours may lose the name to one the bus started on demand in between: then
            # that one goes and ours starts again.
            while proc.poll() is None and time.monotonic() < deadline:
                if self.desktop.call("owner", name=GNOME_IMPL)["pid"] == proc.pid:
                    return time.monotonic() - began
                time.sleep(0.05)
        raise RuntimeError("portal-gnome did not start again: " + self.log_tail())

    def add_virtual_monitor(self, width=320, height=240):
        """A monitor made by mutter's RecordVirtual, kept while a consumer of ours reads
        it: {"connector", "index" (in DisplayConfig's order, for seed_grant), "vendor",
        "product", "serial", "width", "height", "x", "y"}. Each gets a serial of its own,
        so a grant never carries over to the next one."""
        monitor = self.desktop.call("virtual_add", width=width, height=height)["monitor"]
        monitor["index"] = [m["connector"] for m in self.monitors()].index(monitor["connector"])
        return monitor

    def remove_virtual_monitor(self, connector):
        """Removes a monitor made by add_virtual_monitor: a portal session recording it
        gets Session.Closed at once."""
        self.desktop.call("virtual_remove", connector=connector)

    # -- the end -------------------------------------------------------------------------

    def __exit__(self, *exc):
        self._close_helpers()
        # Clients first: the proxy, the portal, then its backend.
        for name in ("xdg-dbus-proxy", "xdg-desktop-portal", "xdg-desktop-portal-gnome"):
            end_process(self.procs.get(name))
        if self.proxy_ready is not None:
            os.close(self.proxy_ready)
            self.proxy_ready = None

        def end_gnome():
            if self.gnome_started:
                self.gnome.__exit__(*exc)
        self._end_session({p.pid for p in self.gnome.procs.values()}, end_gnome)
        if self.log and not self.log.closed:
            self.log.close()
