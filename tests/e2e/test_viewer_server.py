"""scripts/view: the address it prints, what it serves (the viewer and one
recording folder, byte ranges included), what it refuses (anything outside
them), where it listens (127.0.0.1 only) and how it stops (Ctrl-C)."""

import http.client
import os
import select
import signal
import subprocess
import unittest
import urllib.parse

from xenv import temp_dir

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VIEW = os.path.join(ROOT, "scripts", "view")
VIDEO = bytes(range(256)) * 40


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def listening(port):
    """The local addresses of sockets listening on the port, from /proc."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, hex_port = local.split(":")
                if state == "0A" and int(hex_port, 16) == port:
                    found.append(address)
    return found


class ViewServerTest(unittest.TestCase):
    def setUp(self):
        work = temp_dir(self)
        self.dir = os.path.join(work, "take")
        os.makedirs(os.path.join(self.dir, "sub"))
        write(os.path.join(self.dir, "events.json"), b'{"video":{"file":"recording.mp4"}}')
        write(os.path.join(self.dir, "recording.mp4"), VIDEO)
        write(os.path.join(work, "secret.txt"), b"not for the browser")
        os.symlink(os.path.join(work, "secret.txt"), os.path.join(self.dir, "link-out"))
        self.proc = subprocess.Popen([VIEW, self.dir], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.addCleanup(self.stop)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        self.assertTrue(ready, "scripts/view printed no address")
        self.url = self.proc.stdout.readline().decode().strip()
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def get(self, path, method="GET", headers=None):
        """A request with the path sent exactly as given."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            connection.putrequest(method, path, skip_accept_encoding=True)
            for key, value in (headers or {}).items():
                connection.putheader(key, value)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_the_address_opens_the_recording_in_the_viewer(self):
        self.assertRegex(self.url, r"^http://127\.0\.0\.1:\d+/\?dir=/recording/take/$")
        status, headers, body = self.get(urllib.parse.urlsplit(self.url).path + "?dir=/recording/take/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        with open(os.path.join(ROOT, "viewer", "index.html"), "rb") as f:
            self.assertEqual(body, f.read())
        for path, kind in (("/js/main.js", "text/javascript"), ("/viewer.css", "text/css"),
                           ("/recording/take/events.json", "application/json"),
                           ("/recording/take/recording.mp4", "video/mp4")):
            status, headers, body = self.get(path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(kind), (path, headers))
            self.assertEqual(headers["Cache-Control"], "no-store")
        self.assertEqual(self.get("/recording/take/recording.mp4")[2], VIDEO)

    def test_byte_ranges_of_the_video(self):
        size = len(VIDEO)
        for wanted, status, content_range, body in (
            ("bytes=10-19", 206, f"bytes 10-19/{size}", VIDEO[10:20]),
            ("bytes=10000-", 206, f"bytes 10000-{size - 1}/{size}", VIDEO[10000:]),
            ("bytes=-5", 206, f"bytes {size - 5}-{size - 1}/{size}", VIDEO[-5:]),
            ("bytes=0-999999", 206, f"bytes 0-{size - 1}/{size}", VIDEO),
            (f"bytes={size}-", 416, f"bytes */{size}", b""),
        ):
            with self.subTest(wanted):
                got_status, headers, got = self.get("/recording/take/recording.mp4",
                                                    headers={"Range": wanted})
                self.assertEqual(got_status, status)
                self.assertEqual(headers["Content-Range"], content_range)
                self.assertEqual(got, body)
        status, headers, body = self.get("/recording/take/recording.mp4", method="HEAD")
        self.assertEqual((status, headers["Content-Length"], headers["Accept-Ranges"], body),
                         (200, str(size), "bytes", b""))

    def test_nothing_outside_the_viewer_and_the_folder(self):
        for path in ("/recording/take/../secret.txt", "/recording/take/%2e%2e/secret.txt",
                     "/recording/take/../../recording/take/../secret.txt", "/recording/secret.txt",
                     "/recording/take/..%2fsecret.txt", "/recording/take/sub/../../secret.txt",
                     "/recording/take/link-out", "/recording/take/sub", "/recording/take/",
                     "/../scripts/view", "/%2e%2e/scripts/view", "/..%2f..%2fREADME.md",
                     "/recording/take/..%5csecret.txt", "//etc/passwd", "/recording/take//etc/passwd",
                     "/recording/take/%00events.json", "/js/../../README.md", "/missing.html"):
            with self.subTest(path):
                status, _, body = self.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"not for the browser", body)

    def test_listens_on_127_0_0_1_only(self):
        self.assertEqual(self.host, "127.0.0.1")
        self.assertEqual(listening(self.port), ["0100007F"])

    def test_ctrl_c_stops_it(self):
        self.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.proc.wait(timeout=10), 0)
        self.assertEqual(listening(self.port), [])

    def test_a_folder_that_is_not_there(self):
        proc = subprocess.run([VIEW, os.path.join(self.dir, "nowhere")], capture_output=True,
                              text=True, timeout=20)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, "")
        self.assertIn("is not a folder", proc.stderr)


if __name__ == "__main__":
    unittest.main()
