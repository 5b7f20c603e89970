"""D-Bus work for kdeenv.py, as the desktop's user on Debian's /usr/bin/python3
(python3-dbus and python3-gi), on the bus in DBUS_SESSION_BUS_ADDRESS.

It stays running (the portal ends a screen-cast session when its client leaves
the bus) and reads one JSON object a line on standard input, answering each with
one JSON object a line: {"ok": true, ...} or {"error": "..."}; "ms" is how long
the exchange took. The first argument is the role:

desktop, on the whole session bus:
  activation  env: adds these variables to what services started by the bus get
  owner       name: the pid of the name's owner, 0 when nobody owns it
  portal      the portal's ScreenCast properties (an error while it is not on the bus)
  script      source, folder: runs a KWin script and returns what it delivered (see below)
  windows     KWin's windows: caption, resourceClass, resourceName, pid, frameGeometry,
              internalId, windowId, normalWindow, minimized, ...
  cursor      KWin's pointer position: x, y
  outputs     KWin's outputs from its support information: name, x, y, width, height, scale
  seed        token, outputs, windows: a KDE screen-cast grant under the token
  lookup      token: the permission store's entry (data as bytes), or an error when none

cast, the portal's client (one session at a time):
  create      CreateSession: code, session
  select      SelectSources: types, cursor_mode, persist_mode, multiple, restore_token
  start       Start: code, streams, restore_token
  remote      OpenPipeWireRemote: fd (kept open in this process)
  frame       path (in a folder the desktop's user may write), stream (index, 0 by default):
              a picture of that stream through the remote's fd only, raw RGB in the file,
              at the size PipeWire negotiated (a window stream's properties carry none):
              width, height, format, and how long the first buffer took
  consume     stream (index): a consumer of the stream through the remote's fd, kept
              until release, so PipeWire shows what was negotiated
  release     ends that consumer
  close       Session.Close
  wait_event  timeout: waits for the session's next signal (Session.Closed)
  events      the session's signals so far

KWin lets any client of the session bus load a script (org.kde.KWin /Scripting).
A script cannot return anything to its loader, so it calls back: callDBus() to
this process's unique name, method Deliver(s) of interface org.vesk.KWinProbe,
with a JSON text. callDBus waits for a reply, so one is sent."""

import json
import os
import re
import stat
import struct
import subprocess
import sys
import time

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
STORE = "org.freedesktop.impl.portal.PermissionStore"
STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
KWIN = "org.kde.KWin"
PROBE = "org.vesk.KWinProbe"

# QMetaType ids of Qt 5 that a QVariant carries in a QDataStream.
QVARIANT_MAP, QVARIANT_LIST, QSTRING, QSTRING_LIST = 8, 9, 10, 11


def qstring(text):
    """A QString in a QDataStream: its length in bytes, then UTF-16 big-endian."""
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def qvariant(type_id, payload):
    """A QVariant in a QDataStream (Qt 5.15): its type, a null flag, then the value."""
    return struct.pack(">IB", type_id, 0) + payload


def kde_restore_payload(outputs, windows):
    """The bytes portal-kde 5.27 keeps in a grant: a QDataStream (Qt 5.15, big-endian) of
    the QVariantMap {"outputs": QVariantList of QString, "windows": QStringList}, its
    entries in the order of their keys (as portal-kde writes it back after a restore)."""
    outputs_value = qvariant(QVARIANT_LIST, struct.pack(">I", len(outputs)) +
                             b"".join(qvariant(QSTRING, qstring(o)) for o in outputs))
    windows_value = qvariant(QSTRING_LIST, struct.pack(">I", len(windows)) +
                             b"".join(qstring(w) for w in windows))
    entries = {"outputs": outputs_value, "windows": windows_value}
    return struct.pack(">I", len(entries)) + b"".join(
        qstring(key) + entries[key] for key in sorted(entries))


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
        timer = GLib.timeout_source_new(int(min(left, 0.1) * 1000) + 1)
        timer.set_callback(lambda *_: False)
        timer.attach(context)
        context.iteration(True)
        timer.destroy()
    return done()


# What the scripts below read of a window. internalId is a QUuid, which callDBus
# cannot marshal, and resourceClass a QByteArray: both go as text.
WINDOWS_SCRIPT = """
var out = [];
var all = workspace.clientList();
for (var i = 0; i < all.length; i++) {
  var w = all[i];
  var g = w.frameGeometry;
  out.push({caption: w.caption, resourceClass: String(w.resourceClass),
            resourceName: String(w.resourceName), pid: w.pid,
            frameGeometry: {x: g.x, y: g.y, width: g.width, height: g.height},
            internalId: w.internalId.toString(), windowId: w.windowId,
            normalWindow: w.normalWindow, minimized: w.minimized, desktopWindow: w.desktopWindow,
            dock: w.dock, screen: w.screen});
}
deliver(out);
"""

CURSOR_SCRIPT = """
deliver({x: workspace.cursorPos.x, y: workspace.cursorPos.y});
"""


class Desktop:
    def __init__(self, bus):
        self.bus = bus
        self.delivered = []
        self.count = 0
        bus.add_message_filter(self._filter)

    def _filter(self, connection, message):
        if (isinstance(message, dbus.lowlevel.MethodCallMessage)
                and message.get_interface() == PROBE and message.get_member() == "Deliver"):
            self.delivered.append((time.monotonic(), message.get_args_list()))
            if not message.get_no_reply():
                connection.send_message(dbus.lowlevel.MethodReturnMessage(message))
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    def proxy(self, name, path, interface):
        return dbus.Interface(self.bus.get_object(name, path), interface)

    def activation(self, request):
        bus = self.proxy("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        bus.UpdateActivationEnvironment(dbus.Dictionary(request["env"], signature="ss"))
        return {}

    def owner(self, request):
        bus = self.proxy("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        if not bus.NameHasOwner(request["name"]):
            return {"pid": 0}
        return {"pid": int(bus.GetConnectionUnixProcessID(request["name"]))}

    def portal(self, _):
        props = self.proxy(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties")
        got = props.GetAll(SCREENCAST)
        return {"version": int(got["version"]), "source_types": int(got["AvailableSourceTypes"]),
                "cursor_modes": int(got["AvailableCursorModes"])}

    # -- KWin's scripting ----------------------------------------------------------------

    def script(self, request):
        """Loads, runs and unloads a KWin script whose deliver(value) sends the value back
        as JSON; returns the values it delivered within the timeout and the times taken."""
        self.count += 1
        plugin = f"vesk-{os.getpid()}-{self.count}"
        path = os.path.join(request["folder"], plugin + ".js")
        prelude = ("function deliver(value) { callDBus(%s, '/', %s, 'Deliver', "
                   "JSON.stringify(value)); }\n" % (json.dumps(self.bus.get_unique_name()),
                                                    json.dumps(PROBE)))
        with open(path, "w") as f:
            f.write(prelude + request["source"])
        scripting = self.proxy(KWIN, "/Scripting", "org.kde.kwin.Scripting")
        seen = len(self.delivered)
        expected = request.get("expect", 1)
        times = {}
        try:
            began = time.monotonic()
            # loadScript is overloaded (s and ss): the signature must be given.
            script_id = int(scripting.loadScript(path, plugin, signature="ss"))
            times["load"] = time.monotonic() - began
            if script_id < 0:
                raise RuntimeError(f"KWin did not load the script ({script_id})")
            step = time.monotonic()
            # A loaded script is the object /<id>, interface org.kde.kwin.Script.
            self.proxy(KWIN, f"/{script_id}", "org.kde.kwin.Script").run()
            times["run"] = time.monotonic() - step
            ran = time.monotonic()
            if not wait_until(lambda: len(self.delivered) - seen >= expected,
                              request.get("timeout", 5)):
                raise TimeoutError("the KWin script delivered nothing")
            times["delivered"] = self.delivered[seen][0] - ran
        finally:
            step = time.monotonic()
            unloaded = bool(scripting.unloadScript(plugin))
            times["unload"] = time.monotonic() - step
            os.unlink(path)
        values = [json.loads(str(args[0])) for _, args in self.delivered[seen:]]
        return {"values": values, "id": script_id, "unloaded": unloaded,
                "times_ms": {k: round(v * 1000, 1) for k, v in times.items()}}

    def windows(self, request):
        got = self.script(dict(request, source=WINDOWS_SCRIPT))
        return {"windows": got["values"][0], "times_ms": got["times_ms"]}

    def cursor(self, request):
        got = self.script(dict(request, source=CURSOR_SCRIPT))
        return dict(got["values"][0], times_ms=got["times_ms"])

    def outputs(self, _):
        """KWin's outputs as its support information lists them ("Screen N:" blocks)."""
        text = str(self.proxy(KWIN, "/KWin", "org.kde.KWin").supportInformation())
        outputs = []
        for block in re.split(r"\nScreen \d+:\n-+\n", text)[1:]:
            fields = dict(line.split(": ", 1) for line in block.split("\n\n")[0].splitlines()
                          if ": " in line)
            x, y, size = fields["Geometry"].split(",")
            width, height = size.split("x")
            outputs.append({"name": fields["Name"], "enabled": fields.get("Enabled") == "1",
                            "x": int(x), "y": int(y), "width": int(width),
                            "height": int(height), "scale": float(fields["Scale"])})
        return {"outputs": outputs}

    # -- grants --------------------------------------------------------------------------

    def seed(self, request):
        payload = kde_restore_payload(request.get("outputs", []), request.get("windows", []))
        # What portal-kde hands the portal as restore data: ("KDE", 1, <the payload's bytes>).
        data = dbus.Struct(("KDE", dbus.UInt32(1), dbus.ByteArray(payload, variant_level=1)),
                           signature="suv", variant_level=1)
        store = self.proxy(STORE, STORE_PATH, STORE)
        store.SetPermission("screencast", True, request["token"], "", dbus.Array(["yes"], "s"))
        store.SetValue("screencast", True, request["token"], data)
        return {"payload": payload.hex()}

    def lookup(self, request):
        store = self.proxy(STORE, STORE_PATH, STORE)
        permissions, data = store.Lookup("screencast", request["token"], byte_arrays=True)
        answer = {"permissions": plain(permissions)}
        if isinstance(data, dbus.Struct) and len(data) == 3:
            inner = data[2]
            answer["data"] = [str(data[0]), int(data[1]),
                              bytes(inner).hex() if isinstance(inner, dbus.ByteArray)
                              else plain(inner)]
        else:
            answer["data"] = plain(data)
        return answer


class Cast:
    """A screen-cast portal client, one session at a time."""

    def __init__(self, bus):
        self.bus = bus
        self.screencast = dbus.Interface(bus.get_object(PORTAL, PORTAL_PATH), SCREENCAST)
        self.sender = bus.get_unique_name()[1:].replace(".", "_")
        self.session = None
        self.fd = None
        self.signals = []
        self.streams = []
        self.count = 0
        self.consumer = None

    def request(self, call, options, timeout):
        """Calls a method that answers with Request.Response; returns (code, results)."""
        self.count += 1
        token = f"veskkde{os.getpid()}_{self.count}"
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
        token = f"veskkdes{os.getpid()}_{self.count}"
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
            request.get("timeout", 30))
        self.streams = [{"node": int(node), **plain(props)}
                        for node, props in results.get("streams", [])]
        return {"code": code, "streams": self.streams,
                "restore_token": str(results["restore_token"])
                if "restore_token" in results else None,
                "results": {k: plain(v) for k, v in results.items() if k != "streams"}}

    def remote(self, _):
        fd = self.screencast.OpenPipeWireRemote(dbus.ObjectPath(self.session),
                                                dbus.Dictionary({}, signature="sv"))
        self.fd = fd.take()
        return {"fd": self.fd, "socket": stat.S_ISSOCK(os.fstat(self.fd).st_mode)}

    def frame(self, request):
        """A picture of a stream as raw RGB, read by pipewiresrc on the remote's fd at the
        size PipeWire negotiates. Frames come only on damage, so the source resends its
        last one (keepalive); the first picture of a new consumer may be black, so the
        third is kept."""
        node = self.streams[request.get("stream", 0)]["node"]
        path = request["path"]
        began = time.monotonic()
        proc = subprocess.run(
            ["gst-launch-1.0", "-v", "pipewiresrc", f"fd={self.fd}", f"path={node}",
             "keepalive-time=50", "always-copy=true", "num-buffers=3", "name=source", "!",
             "videoconvert", "!", "video/x-raw,format=RGB", "!", "multifilesink",
             f"location={path}.%d"], pass_fds=(self.fd,), capture_output=True, text=True,
            timeout=request.get("timeout", 20))
        took = time.monotonic() - began
        if proc.returncode:
            raise RuntimeError("gst-launch-1.0: " + (proc.stderr or proc.stdout)[-500:])
        # -v prints every pad's caps: the source's are PipeWire's format.
        caps = re.search(r"source\.GstPad:src: caps = video/x-raw, format=\(string\)(\w+), "
                         r"width=\(int\)(\d+), height=\(int\)(\d+)", proc.stdout)
        if not caps:
            raise RuntimeError("no caps in: " + proc.stdout[-500:])
        folder, name = os.path.split(path)
        shots = sorted((p for p in os.listdir(folder) if p.startswith(name + ".")),
                       key=lambda p: int(p.rsplit(".", 1)[1]))
        if not shots:
            raise RuntimeError("no picture")
        os.replace(os.path.join(folder, shots[-1]), path)
        for p in shots[:-1]:
            os.unlink(os.path.join(folder, p))
        width, height = int(caps.group(2)), int(caps.group(3))
        if os.path.getsize(path) != width * height * 3:
            raise RuntimeError(f"a picture of {os.path.getsize(path)} bytes, not "
                               f"{width}x{height}")
        return {"width": width, "height": height, "format": caps.group(1),
                "seconds": round(took, 3)}

    def consume(self, request):
        """Keeps a consumer of a stream connected (through the remote's fd) until release:
        while it is, PipeWire shows the negotiated format and buffers of the stream."""
        node = self.streams[request.get("stream", 0)]["node"]
        self.consumer = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", f"fd={self.fd}", f"path={node}", "!",
             "fakesink", "sync=false"], pass_fds=(self.fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return {"pid": self.consumer.pid}

    def release(self, _=None):
        if self.consumer and self.consumer.poll() is None:
            self.consumer.terminate()
            self.consumer.wait()
        self.consumer = None
        return {}

    def close(self, _=None):
        self.release()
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
        if not wait_until(lambda: len(self.signals) > seen, request.get("timeout", 10)):
            raise TimeoutError("no signal")
        return {"event": self.signals[seen]}

    def events(self, _):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return {"events": self.signals}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    handler = Desktop(bus) if sys.argv[1] == "desktop" else Cast(bus)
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
    if isinstance(handler, Cast):
        # A consumer left running would keep the stream open after we are gone.
        handler.release()


if __name__ == "__main__":
    main()
