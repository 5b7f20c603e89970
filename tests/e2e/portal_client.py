"""D-Bus work for portalenv.py, as the desktop's user on Debian's /usr/bin/python3
(python3-dbus and python3-gi), on the bus in DBUS_SESSION_BUS_ADDRESS.

It stays running, as mutter ends a remote-desktop or screen-cast session and
the portal ends a screen-cast session when their client leaves the bus. It
reads one JSON object a line on standard input and answers each with one JSON
object a line: {"ok": true, ...} or {"error": "..."}; "ms" is how long the
D-Bus exchange took. The first argument is the role:

  desktop  on the whole session bus (portalenv's own helper)
    activation     env: adds these variables to what services started by the bus get
    owner          name: the pid of the name's owner, 0 when nobody owns it
    portal         the portal's ScreenCast properties (an error while it is not on the bus)
    monitors       DisplayConfig's monitors, in its order: connector, vendor, product, serial
    seed           token, monitor: a GNOME screen-cast grant of that monitor (index in
                   DisplayConfig's order) under the token in the permission store
    lookup         token: the permission store's entry, or an error when it has none
    input          a remote-desktop session filming every monitor (pointer and keyboard)
    move           connector, x, y: absolute pointer motion on that monitor
    button         code, pressed (evdev code: 272 left)
    key            code, pressed (evdev code: 1 Escape, 42 left Shift)
    virtual_add    width, height: a monitor made by mutter's RecordVirtual, kept alive by a
                   consumer of its stream; its connector
    virtual_remove connector: stops the screen cast that made it, so the monitor goes
  cast     on the bus the recorder gets (the portal's client)
    create         CreateSession: session
    select         SelectSources: types, cursor_mode, persist_mode, multiple, restore_token
    start          Start: code, streams, restore_token
    remote         OpenPipeWireRemote: fd (kept open in this process)
    frame          path (in a folder the desktop's user may write), stream (index, 0 by
                   default): a picture of that stream through the remote's fd only, raw RGB
                   in the file; width, height
    close          Session.Close
    wait_event     timeout: waits for the session's next signal (Session.Closed); its time
    events         signals the session got (Session.Closed) so far
    names          the names this bus shows
"""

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
MUTTER_CAST = "org.gnome.Mutter.ScreenCast"
MUTTER_REMOTE = "org.gnome.Mutter.RemoteDesktop"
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
    if isinstance(value, (dbus.Double,)):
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
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def run_gst(pipeline, env, pass_fds=(), timeout=15):
    proc = subprocess.run(["gst-launch-1.0", "-q", *pipeline], env=env, pass_fds=pass_fds,
                          capture_output=True, text=True, timeout=timeout)
    if proc.returncode:
        raise RuntimeError("gst-launch-1.0: " + (proc.stderr or proc.stdout).strip()[-500:])


def grab(source, path, width, height, env, pass_fds=()):
    """One picture of a PipeWire node as raw RGB. Frames come only on damage, so
    the source resends its last one (keepalive); the first picture of a new
    consumer may be black, so the third is kept."""
    run_gst([*source, "keepalive-time=50", "always-copy=true", "num-buffers=3", "!",
             "videoconvert", "!", f"video/x-raw,format=RGB,width={width},height={height}", "!",
             "multifilesink", f"location={path}.%d"], env, pass_fds)
    shots = sorted((p for p in os.listdir(os.path.dirname(path) or ".")
                    if p.startswith(os.path.basename(path) + ".")),
                   key=lambda p: int(p.rsplit(".", 1)[1]))
    if not shots:
        raise RuntimeError("no picture")
    last = os.path.join(os.path.dirname(path), shots[-1])
    os.replace(last, path)
    for p in shots[:-1]:
        os.unlink(os.path.join(os.path.dirname(path), p))
    if os.path.getsize(path) != width * height * 3:
        raise RuntimeError(f"a picture of {os.path.getsize(path)} bytes, not {width}x{height}")


class Desktop:
    def __init__(self, bus):
        self.bus = bus
        self.remote = None
        self.streams = {}   # connector -> (stream path, node id)
        self.virtual = {}   # connector -> (mutter session, consumer process)

    def proxy(self, name, path, interface):
        return dbus.Interface(self.bus.get_object(name, path), interface)

    def activation(self, request):
        """What services the bus starts on demand get in their environment."""
        bus = self.proxy("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        bus.UpdateActivationEnvironment(dbus.Dictionary(request["env"], signature="ss"))
        return {}

    def owner(self, request):
        """The process that owns a name on the bus, or 0 when none does."""
        bus = self.proxy("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        if not bus.NameHasOwner(request["name"]):
            return {"pid": 0}
        return {"pid": int(bus.GetConnectionUnixProcessID(request["name"]))}

    def portal(self, _):
        props = self.proxy(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties")
        got = props.GetAll(SCREENCAST)
        return {"version": int(got["version"]), "source_types": int(got["AvailableSourceTypes"]),
                "cursor_modes": int(got["AvailableCursorModes"])}

    def monitors(self, _=None):
        config = self.proxy("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                            "org.gnome.Mutter.DisplayConfig")
        _, monitors, logical, _ = config.GetCurrentState()
        out = []
        for spec, modes, props in monitors:
            current = [m for m in modes if m[6].get("is-current")]
            out.append({"connector": str(spec[0]), "vendor": str(spec[1]),
                        "product": str(spec[2]), "serial": str(spec[3]),
                        "width": int(current[0][1]) if current else 0,
                        "height": int(current[0][2]) if current else 0})
        for l in logical:
            for spec in l[5]:
                for m in out:
                    if m["connector"] == str(spec[0]):
                        m["x"], m["y"] = int(l[0]), int(l[1])
        return {"monitors": out}

    def seed(self, request):
        monitor = self.monitors()["monitors"][request["monitor"]]
        name = f"{monitor['vendor']}:{monitor['product']}:{monitor['serial']}"
        now = int(time.time() * 1e6)
        # What portal-gnome stores when its dialog is answered with "Remember this
        # selection": one monitor (source type 1) named by its vendor, product and serial.
        sources = dbus.Array([dbus.Struct((dbus.UInt32(0), dbus.UInt32(1),
                                           dbus.String(name, variant_level=1)), signature="uuv")],
                             signature="(uuv)")
        data = dbus.Struct(("GNOME", dbus.UInt32(1),
                            dbus.Struct((dbus.Int64(now), dbus.Int64(now), sources),
                                        signature="xxa(uuv)", variant_level=1)),
                           signature="suv", variant_level=1)
        store = self.proxy(STORE, STORE_PATH, STORE)
        store.SetPermission("screencast", True, request["token"], "", dbus.Array(["yes"], "s"))
        store.SetValue("screencast", True, request["token"], data)
        return {"monitor": name, "connector": monitor["connector"]}

    def lookup(self, request):
        store = self.proxy(STORE, STORE_PATH, STORE)
        permissions, data = store.Lookup("screencast", request["token"])
        return {"permissions": plain(permissions), "data": plain(data)}

    def input(self, _):
        if self.remote:
            return {"nodes": {c: s[1] for c, s in self.streams.items()}}
        remote = self.proxy(MUTTER_REMOTE, "/org/gnome/Mutter/RemoteDesktop", MUTTER_REMOTE)
        path = remote.CreateSession()
        obj = self.bus.get_object(MUTTER_REMOTE, path)
        session_id = dbus.Interface(obj, "org.freedesktop.DBus.Properties").Get(
            MUTTER_REMOTE + ".Session", "SessionId")
        cast_path = self.proxy(MUTTER_CAST, "/org/gnome/Mutter/ScreenCast", MUTTER_CAST) \
            .CreateSession({"remote-desktop-session-id": session_id})
        cast = self.proxy(MUTTER_CAST, cast_path, MUTTER_CAST + ".Session")
        nodes = {}
        for m in self.monitors()["monitors"]:
            stream = cast.RecordMonitor(m["connector"], EMPTY)
            self.bus.add_signal_receiver(
                lambda node, c=m["connector"]: nodes.__setitem__(c, int(node)),
                "PipeWireStreamAdded", MUTTER_CAST + ".Stream", MUTTER_CAST, stream)
            self.streams[m["connector"]] = [stream, None]
        self.remote = dbus.Interface(obj, MUTTER_REMOTE + ".Session")
        self.remote.Start()
        if not wait_until(lambda: len(nodes) == len(self.streams), 10):
            raise RuntimeError("mutter announced no stream node")
        for c, node in nodes.items():
            self.streams[c][1] = node
        # mutter adds its virtual keyboard at the first key event, and that
        # event is lost: spend it on a key that changes nothing.
        self.remote.NotifyKeyboardKeycode(dbus.UInt32(42), True)
        self.remote.NotifyKeyboardKeycode(dbus.UInt32(42), False)
        return {"nodes": nodes}

    def move(self, request):
        self.remote.NotifyPointerMotionAbsolute(self.streams[request["connector"]][0],
                                                float(request["x"]), float(request["y"]))
        return {}

    def button(self, request):
        self.remote.NotifyPointerButton(int(request["code"]), bool(request["pressed"]))
        return {}

    def key(self, request):
        self.remote.NotifyKeyboardKeycode(dbus.UInt32(request["code"]), bool(request["pressed"]))
        return {}

    def virtual_add(self, request):
        before = {m["connector"] for m in self.monitors()["monitors"]}
        mutter = self.proxy(MUTTER_CAST, "/org/gnome/Mutter/ScreenCast", MUTTER_CAST)
        path = mutter.CreateSession(EMPTY)
        session = self.proxy(MUTTER_CAST, path, MUTTER_CAST + ".Session")
        stream = session.RecordVirtual(EMPTY)
        nodes = []
        self.bus.add_signal_receiver(lambda node: nodes.append(int(node)), "PipeWireStreamAdded",
                                     MUTTER_CAST + ".Stream", MUTTER_CAST, stream)
        session.Start()
        if not wait_until(lambda: nodes, 10):
            raise RuntimeError("mutter announced no node for the virtual monitor")
        # The monitor exists while a consumer is connected, sized by the
        # consumer's caps (a framerate there fails the negotiation).
        consumer = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[0]}", "!",
             f"video/x-raw,width={request['width']},height={request['height']}", "!",
             "fakesink", "sync=false"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        found = []

        def appeared():
            pump()
            found[:] = [m for m in self.monitors()["monitors"] if m["connector"] not in before]
            return found
        deadline = time.monotonic() + 10
        while not appeared():
            if consumer.poll() is not None or time.monotonic() > deadline:
                consumer.kill()
                consumer.wait()
                session.Stop()
                raise RuntimeError("the virtual monitor did not appear")
            time.sleep(0.05)
        self.virtual[found[0]["connector"]] = (session, consumer)
        return {"monitor": found[0]}

    def virtual_remove(self, request):
        session, consumer = self.virtual.pop(request["connector"])
        session.Stop()
        consumer.terminate()
        consumer.wait()
        return {}

    def close(self):
        for connector in list(self.virtual):
            try:
                self.virtual_remove({"connector": connector})
            except dbus.DBusException:
                pass
        if self.remote:
            try:
                self.remote.Stop()
            except dbus.DBusException:
                pass


class Cast:
    """A screen-cast portal client, one session at a time."""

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
        token = f"vesk{os.getpid()}_{self.count}"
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
        token = f"vesks{os.getpid()}_{self.count}"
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
            request.get("timeout", 120))
        streams = [{"node": int(node), **plain(props)}
                   for node, props in results.get("streams", [])]
        self.streams = streams
        return {"code": code, "streams": streams,
                "restore_token": str(results["restore_token"])
                if "restore_token" in results else None,
                "results": {k: plain(v) for k, v in results.items() if k != "streams"}}

    def remote(self, _):
        fd = self.screencast.OpenPipeWireRemote(dbus.ObjectPath(self.session), EMPTY)
        self.fd = fd.take()
        st = os.fstat(self.fd)
        return {"fd": self.fd, "socket": stat.S_ISSOCK(st.st_mode)}

    def frame(self, request):
        stream = self.streams[request.get("stream", 0)]
        width, height = stream["size"]
        grab(["pipewiresrc", f"fd={self.fd}", f"path={stream['node']}"], request["path"],
             width, height, dict(os.environ), pass_fds=(self.fd,))
        return {"width": width, "height": height}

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
        if not wait_until(lambda: len(self.signals) > seen, request.get("timeout", 30)):
            raise TimeoutError("no signal")
        return {"event": self.signals[seen]}

    def events(self, _):
        pump()
        return {"events": self.signals}

    def names(self, _):
        listed = self.bus.list_names()
        return {"names": sorted(str(n) for n in listed if not n.startswith(":"))}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    role = sys.argv[1]
    handler = Desktop(bus) if role == "desktop" else Cast(bus)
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
    if role == "desktop":
        handler.close()


if __name__ == "__main__":
    main()
