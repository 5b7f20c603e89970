"""What the D-Bus helpers portal_client.py (GNOME) and kwin_client.py (KDE) share, on
Debian's /usr/bin/python3 (python3-dbus and python3-gi): the command loop (serve),
D-Bus values as JSON, the main loop run until something comes, pictures of a
PipeWire node through gst-launch-1.0, the desktop role's bus, portal and permission
store calls (DesktopBase), and the screen-cast portal's client (CastBase).

desktopservices.Helper sends this file's source along with the helper's and makes
it importable as screencast_client before the helper runs."""

import json
import os
import stat
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
STORE = "org.freedesktop.impl.portal.PermissionStore"
STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
EMPTY = dbus.Dictionary({}, signature="sv")


def plain(value):
    """D-Bus values as JSON."""
    if isinstance(value, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return value


def wait_until(done, timeout):
    """Runs the main loop until done() or the time is up; returns done()."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not done():
        left = deadline - time.monotonic()
        if left <= 0:
            break
        # A timer bounds each blocking iteration, so the deadline is kept.
        timer = GLib.timeout_source_new(int(min(left, 0.1) * 1000) + 1)
        timer.set_callback(lambda *_: False)
        timer.attach(context)
        context.iteration(True)
        timer.destroy()
    return done()


def pump():
    """Handles what the bus has already sent, without waiting."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def keep_last_picture(path, width, height):
    """Of the pictures multifilesink wrote to path.0, path.1, ..., keeps the last as path:
    the first picture of a new consumer may be black. It must be width x height RGB."""
    folder = os.path.dirname(path)
    shots = sorted((p for p in os.listdir(folder or ".")
                    if p.startswith(os.path.basename(path) + ".")),
                   key=lambda p: int(p.rsplit(".", 1)[1]))
    if not shots:
        raise RuntimeError("no picture")
    os.replace(os.path.join(folder, shots[-1]), path)
    for p in shots[:-1]:
        os.unlink(os.path.join(folder, p))
    if os.path.getsize(path) != width * height * 3:
        raise RuntimeError(f"a picture of {os.path.getsize(path)} bytes, not {width}x{height}")


# Frames come only on damage, so the source resends its last one (keepalive); three
# are taken, and the last kept (keep_last_picture).
PICTURES = ["keepalive-time=50", "always-copy=true", "num-buffers=3"]


class DesktopBase:
    """The desktop role: on the whole session bus."""

    def __init__(self, bus):
        self.bus = bus

    def proxy(self, name, path, interface):
        return dbus.Interface(self.bus.get_object(name, path), interface)

    def _bus_daemon(self):
        return self.proxy("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")

    def activation(self, request):
        """What services the bus starts on demand get in their environment."""
        self._bus_daemon().UpdateActivationEnvironment(
            dbus.Dictionary(request["env"], signature="ss"))
        return {}

    def owner(self, request):
        """The process that owns a name on the bus, or 0 when none does."""
        bus = self._bus_daemon()
        if not bus.NameHasOwner(request["name"]):
            return {"pid": 0}
        return {"pid": int(bus.GetConnectionUnixProcessID(request["name"]))}

    def portal(self, _):
        props = self.proxy(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties")
        got = props.GetAll(SCREENCAST)
        return {"version": int(got["version"]), "source_types": int(got["AvailableSourceTypes"]),
                "cursor_modes": int(got["AvailableCursorModes"])}

    def store(self):
        return self.proxy(STORE, STORE_PATH, STORE)

    def store_grant(self, token, data):
        """A screen-cast grant under the token, as the portal keeps one: permission "yes"
        for the unsandboxed application (""), and the backend's restore data."""
        store = self.store()
        store.SetPermission("screencast", True, token, "", dbus.Array(["yes"], "s"))
        store.SetValue("screencast", True, token, data)

    def at_end(self):
        """What is left to do once the tests' side has closed our input."""


class CastBase:
    """A screen-cast portal client, one session at a time. TOKEN names its requests and
    sessions; the defaults are the seconds Start and wait_event wait."""

    TOKEN = "vesk"
    START_TIMEOUT = 30
    EVENT_TIMEOUT = 30

    def __init__(self, bus):
        self.bus = bus
        self.portal_object = bus.get_object(PORTAL, PORTAL_PATH)
        self.screencast = dbus.Interface(self.portal_object, SCREENCAST)
        self.sender = bus.get_unique_name()[1:].replace(".", "_")
        self.session = None
        self.fd = None
        self.signals = []
        self.streams = []
        self.count = 0

    def request(self, call, options, timeout):
        """Calls a method that answers with Request.Response; returns (code, results)."""
        self.count += 1
        token = f"{self.TOKEN}{os.getpid()}_{self.count}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer = []
        # Subscribed before the call: the answer may come before the call returns.
        match = self.bus.add_signal_receiver(
            lambda code, results: answer.append((int(code), results)), "Response",
            "org.freedesktop.portal.Request", PORTAL, path)
        try:
            options = dbus.Dictionary(dict(options, handle_token=token), signature="sv")
            handle = call(options)
            if str(handle) != path:
                raise RuntimeError(f"the request is {handle}, not {path}")
            if not wait_until(lambda: answer, timeout):
                raise TimeoutError("no Response")
        finally:
            match.remove()
        return answer[0]

    def create(self, request):
        token = f"{self.TOKEN}s{os.getpid()}_{self.count}"
        code, results = self.request(
            lambda o: self.screencast.CreateSession(
                dbus.Dictionary(dict(o, session_handle_token=token), signature="sv")),
            {}, request.get("timeout", 30))
        if code:
            return {"code": code}
        self.session = str(results["session_handle"])
        self.bus.add_signal_receiver(
            lambda details: self.signals.append({"signal": "Closed", "details": plain(details),
                                                 "at": time.time()}),
            "Closed", "org.freedesktop.portal.Session", PORTAL, self.session)
        return {"code": 0, "session": self.session}

    def select(self, request):
        options = {"types": dbus.UInt32(request.get("types", 1)),
                   "multiple": dbus.Boolean(request.get("multiple", False)),
                   "cursor_mode": dbus.UInt32(request.get("cursor_mode", 4)),
                   "persist_mode": dbus.UInt32(request.get("persist_mode", 2))}
        if request.get("restore_token"):
            options["restore_token"] = dbus.String(request["restore_token"])
        code, results = self.request(
            lambda o: self.screencast.SelectSources(dbus.ObjectPath(self.session), o),
            options, request.get("timeout", 30))
        return {"code": code, "results": plain(results)}

    def start(self, request):
        code, results = self.request(
            lambda o: self.screencast.Start(dbus.ObjectPath(self.session), "", o), {},
            request.get("timeout", self.START_TIMEOUT))
        self.streams = [{"node": int(node), **plain(props)}
                        for node, props in results.get("streams", [])]
        return {"code": code, "streams": self.streams,
                "restore_token": str(results["restore_token"])
                if "restore_token" in results else None,
                "results": {k: plain(v) for k, v in results.items() if k != "streams"}}

    def remote(self, _):
        fd = self.screencast.OpenPipeWireRemote(dbus.ObjectPath(self.session), EMPTY)
        self.fd = fd.take()
        return {"fd": self.fd, "socket": stat.S_ISSOCK(os.fstat(self.fd).st_mode)}

    def close(self, _=None):
        if self.session:
            dbus.Interface(self.bus.get_object(PORTAL, self.session),
                           "org.freedesktop.portal.Session").Close()
            self.session = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        return {}

    def wait_event(self, request):
        """Waits for the session's next signal (up to timeout seconds)."""
        seen = len(self.signals)
        if not wait_until(lambda: len(self.signals) > seen,
                          request.get("timeout", self.EVENT_TIMEOUT)):
            raise TimeoutError("no signal")
        return {"event": self.signals[seen]}

    def events(self, _):
        pump()
        return {"events": self.signals}

    def at_end(self):
        """What is left to do once the tests' side has closed our input."""


def serve(desktop, cast):
    """The helper's life: the role (sys.argv[1], "desktop" or anything else for "cast")
    on the session bus, one JSON command a line answered with one JSON line, until the
    input closes."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    handler = desktop(bus) if sys.argv[1] == "desktop" else cast(bus)
    print(json.dumps({"ok": True, "ready": True, "unique_name": bus.get_unique_name()}),
          flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        began = time.monotonic()
        try:
            method = getattr(handler, request["cmd"])
            answer = dict(method(request), ok=True)
        except (dbus.DBusException, RuntimeError, TimeoutError, KeyError, IndexError,
                AttributeError, ValueError, OSError, subprocess.SubprocessError) as e:
            name = e.get_dbus_name() if isinstance(e, dbus.DBusException) else type(e).__name__
            answer = {"error": f"{name}: {e}".replace("\n", " ")}
        answer["ms"] = round((time.monotonic() - began) * 1000, 1)
        print(json.dumps(answer), flush=True)
    handler.at_end()
