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

import os
import subprocess
import time

import dbus

from screencast_client import (EMPTY, PICTURES, CastBase, DesktopBase, keep_last_picture, plain,
                               pump, serve, wait_until)

MUTTER_CAST = "org.gnome.Mutter.ScreenCast"
MUTTER_REMOTE = "org.gnome.Mutter.RemoteDesktop"


def run_gst(pipeline, env, pass_fds=(), timeout=15):
    proc = subprocess.run(["gst-launch-1.0", "-q", *pipeline], env=env, pass_fds=pass_fds,
                          capture_output=True, text=True, timeout=timeout)
    if proc.returncode:
        raise RuntimeError("gst-launch-1.0: " + (proc.stderr or proc.stdout).strip()[-500:])


def grab(source, path, width, height, env, pass_fds=()):
    """One picture of a PipeWire node as raw RGB, at the size given."""
    run_gst([*source, *PICTURES, "!", "videoconvert", "!",
             f"video/x-raw,format=RGB,width={width},height={height}", "!",
             "multifilesink", f"location={path}.%d"], env, pass_fds)
    keep_last_picture(path, width, height)


class Desktop(DesktopBase):
    def __init__(self, bus):
        super().__init__(bus)
        self.remote = None
        self.streams = {}   # connector -> (stream path, node id)
        self.virtual = {}   # connector -> (mutter session, consumer process)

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
        self.store_grant(request["token"], data)
        return {"monitor": name, "connector": monitor["connector"]}

    def lookup(self, request):
        permissions, data = self.store().Lookup("screencast", request["token"])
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

    def at_end(self):
        self.close()


class Cast(CastBase):
    """A screen-cast portal client, one session at a time."""

    # The dialog may wait for its answer.
    START_TIMEOUT = 120

    def frame(self, request):
        stream = self.streams[request.get("stream", 0)]
        width, height = stream["size"]
        grab(["pipewiresrc", f"fd={self.fd}", f"path={stream['node']}"], request["path"],
             width, height, dict(os.environ), pass_fds=(self.fd,))
        return {"width": width, "height": height}

    def names(self, _):
        listed = self.bus.list_names()
        return {"names": sorted(str(n) for n in listed if not n.startswith(":"))}


def main():
    serve(Desktop, Cast)


if __name__ == "__main__":
    main()
