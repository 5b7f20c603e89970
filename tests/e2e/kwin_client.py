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
import struct
import subprocess
import time

import dbus
import dbus.lowlevel

from screencast_client import (PICTURES, CastBase, DesktopBase, keep_last_picture, plain, serve,
                               wait_until)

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


class Desktop(DesktopBase):
    def __init__(self, bus):
        super().__init__(bus)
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
        self.store_grant(request["token"], data)
        return {"payload": payload.hex()}

    def lookup(self, request):
        permissions, data = self.store().Lookup("screencast", request["token"], byte_arrays=True)
        answer = {"permissions": plain(permissions)}
        if isinstance(data, dbus.Struct) and len(data) == 3:
            inner = data[2]
            answer["data"] = [str(data[0]), int(data[1]),
                              bytes(inner).hex() if isinstance(inner, dbus.ByteArray)
                              else plain(inner)]
        else:
            answer["data"] = plain(data)
        return answer


class Cast(CastBase):
    """A screen-cast portal client, one session at a time."""

    TOKEN = "veskkde"
    EVENT_TIMEOUT = 10

    def __init__(self, bus):
        super().__init__(bus)
        self.consumer = None

    def frame(self, request):
        """A picture of a stream as raw RGB, read by pipewiresrc on the remote's fd at the
        size PipeWire negotiates. Frames come only on damage, so the source resends its
        last one (keepalive); the first picture of a new consumer may be black, so the
        third is kept."""
        node = self.streams[request.get("stream", 0)]["node"]
        path = request["path"]
        began = time.monotonic()
        proc = subprocess.run(
            ["gst-launch-1.0", "-v", "pipewiresrc", f"fd={self.fd}", f"path={node}", *PICTURES,
             "name=source", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
             "multifilesink", f"location={path}.%d"], pass_fds=(self.fd,), capture_output=True, text=True,
            timeout=request.get("timeout", 20))
        took = time.monotonic() - began
        if proc.returncode:
            raise RuntimeError("gst-launch-1.0: " + (proc.stderr or proc.stdout)[-500:])
        # -v prints every pad's caps: the source's are PipeWire's format.
        caps = re.search(r"source\.GstPad:src: caps = video/x-raw, format=\(string\)(\w+), "
                         r"width=\(int\)(\d+), height=\(int\)(\d+)", proc.stdout)
        if not caps:
            raise RuntimeError("no caps in: " + proc.stdout[-500:])
        width, height = int(caps.group(2)), int(caps.group(3))
        keep_last_picture(path, width, height)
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
        return super().close()

    def at_end(self):
        # A consumer left running would keep the stream open after we are gone.
        self.release()


def main():
    serve(Desktop, Cast)


if __name__ == "__main__":
    main()
