"""A fake X server for the tests of servers that misbehave: it takes connections
on a free display number and answers the connection set-up in one of three ways.

- "silent": reads what the client sends and never answers.
- "refuse": answers the set-up with a "Failed" reply that carries a reason.
- "mute": completes the set-up (one screen, one visual) and then never answers
  a request.

It listens the way the display name it gives says: ":N" on the abstract socket
"/tmp/.X11-unix/XN" (Linux's X servers listen there too), "unix:N" on the
socket file of that name, "127.0.0.1:N" on TCP port 6000 + N. The lock file
/tmp/.XN-lock holds the number, so no Xvfb started meanwhile takes it."""

import os
import random
import socket
import struct
import threading

SOCKET_DIR = "/tmp/.X11-unix"


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def failed_reply(reason, endian):
    """The set-up's "Failed" answer: status 0, the reason's length, protocol 11.0,
    the length of what follows in 4-byte units, then the reason."""
    text = pad(reason.encode())
    return struct.pack(endian + "BBHHH", 0, len(reason.encode()), 11, 0, len(text) // 4) + text


def success_reply(endian, width=640, height=480):
    """A set-up that succeeds: a 24-bit TrueColor screen and nothing else."""
    vendor = pad(b"fake")
    formats = struct.pack(endian + "BBB5x", 24, 32, 32)
    visual = struct.pack(endian + "IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0x00FF00, 0x0000FF)
    depth = struct.pack(endian + "BxH4x", 24, 1) + visual
    screen = struct.pack(endian + "IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, width, height,
                         width // 4, height // 4, 1, 1, 0x21, 0, 0, 24, 1) + depth
    fixed = struct.pack(endian + "IIIIHHBBBBBBBB4x", 1, 0x00200000, 0x001FFFFF, 0,
                        len(b"fake"), 0xFFFF, 1, 1, 0, 0, 32, 32, 8, 255)
    body = fixed + vendor + formats + screen
    return struct.pack(endian + "BxHHH", 1, 11, 0, len(body) // 4) + body


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class FakeXServer:
    def __init__(self, mode, form=":", reason="No protocol specified for this test"):
        assert mode in ("silent", "refuse", "mute")
        assert form in (":", "unix:", "127.0.0.1:")
        self.mode, self.form, self.reason = mode, form, reason
        self.listener = None
        self.lock_path = None
        self.socket_path = None
        self.display = None
        self.connections = []
        self.closing = False

    def __enter__(self):
        for number in random.sample(range(200, 1000), 800):
            if self.try_listen(number):
                self.display = f"{self.form}{number}"
                break
        else:
            raise RuntimeError("no free display number")
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()
        return self

    def try_listen(self, number):
        lock_path = f"/tmp/.X{number}-lock"
        try:
            fd = os.open(lock_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            return False
        os.write(fd, b"%10d\n" % os.getpid())
        os.close(fd)
        path = f"{SOCKET_DIR}/X{number}"
        try:
            if self.form == ":":
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                listener.bind("\0" + path)
            elif self.form == "unix:":
                os.makedirs(SOCKET_DIR, mode=0o1777, exist_ok=True)
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                listener.bind(path)
                self.socket_path = path
            else:
                listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                listener.bind(("127.0.0.1", 6000 + number))
        except OSError:
            os.unlink(lock_path)
            return False
        self.listener, self.lock_path = listener, lock_path
        return True

    def accept(self):
        while not self.closing:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            header = read_exactly(conn, 12)
            if header is None:
                return
            endian = "<" if header[0:1] == b"l" else ">"
            name_length, data_length = struct.unpack(endian + "HH", header[6:10])
            read_exactly(conn, len(pad(b"x" * name_length)) + len(pad(b"x" * data_length)))
            if self.mode == "refuse":
                conn.sendall(failed_reply(self.reason, endian))
            elif self.mode == "mute":
                conn.sendall(success_reply(endian))
            while conn.recv(65536):
                pass  # requests are read and never answered
        except OSError:
            pass

    def __exit__(self, *exc):
        self.closing = True
        self.listener.close()
        for conn in self.connections:
            conn.close()
        if self.socket_path:
            os.unlink(self.socket_path)
        os.unlink(self.lock_path)
