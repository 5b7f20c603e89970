"""Injects pointer input into a headless mutter through org.gnome.Mutter.RemoteDesktop.

Run with Debian's interpreter (/usr/bin/python3, which has python3-dbus) on the
session bus in DBUS_SESSION_BUS_ADDRESS. mutter ends a remote-desktop session
when its client leaves the bus, so this stays running and reads commands, one a
line, on standard input, answering each with "ok" (or "error: ...") when mutter
took it:
  move X Y          absolute motion to X, Y (points of the monitor's layout)
  button N 1|0      press or release a button (evdev code: 272 left, 273 right)
The remote-desktop session films the monitor it is given (first argument), as
mutter maps absolute motion through a screen-cast stream."""

import sys

import dbus


def main():
    connector = sys.argv[1] if len(sys.argv) > 1 else "Meta-0"
    bus = dbus.SessionBus()
    remote = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                           "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
    path = remote.CreateSession()
    session_object = bus.get_object("org.gnome.Mutter.RemoteDesktop", path)
    session = dbus.Interface(session_object, "org.gnome.Mutter.RemoteDesktop.Session")
    session_id = dbus.Interface(session_object, "org.freedesktop.DBus.Properties").Get(
        "org.gnome.Mutter.RemoteDesktop.Session", "SessionId")
    screencast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast",
                                               "/org/gnome/Mutter/ScreenCast"),
                                "org.gnome.Mutter.ScreenCast")
    cast_path = screencast.CreateSession({"remote-desktop-session-id": session_id})
    cast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", cast_path),
                          "org.gnome.Mutter.ScreenCast.Session")
    stream = cast.RecordMonitor(connector, dbus.Dictionary({}, signature="sv"))
    session.Start()
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "move":
                session.NotifyPointerMotionAbsolute(stream, float(words[1]), float(words[2]))
            elif words[0] == "button":
                session.NotifyPointerButton(int(words[1]), words[2] == "1")
            else:
                raise ValueError("unknown command " + words[0])
            print("ok", flush=True)
        except (dbus.DBusException, ValueError, IndexError) as e:
            print("error: " + str(e).replace("\n", " "), flush=True)
    try:
        session.Stop()
    except dbus.DBusException:
        pass


if __name__ == "__main__":
    main()
