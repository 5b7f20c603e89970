"""Shared parts of bench/record and bench/compare-ffmpeg.

A private Xvfb, cheap full-screen changing content on it, the two recorders run
the way a user runs them, their CPU time, memory and threads read from the
kernel, the files read back with ffprobe, and the statistics and tables the
scripts print. Standard library only.
"""

import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VESK_BUILD_DIR") or ROOT / "build")
VESK = BUILD / "vesk-capture"
WRITER = BUILD / "bench" / "bench_video_writer"
DEMO_SCENE = BUILD / "fixtures" / "demo_scene"
TERMINAL_LINES = Path(__file__).resolve().parent / "terminal_lines.py"
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")

# The built-in core font of every X server: 6 × 13 pixels a character cell.
FONT, CELL_WIDTH, CELL_HEIGHT = "fixed", 6, 13
# Time for the content to come up before it is measured.
SETTLE_SECONDS = 1.0
# How long the content is measured on its own, before the recordings.
CONTENT_BASELINE_SECONDS = 3.0


# ---------------------------------------------------------------- cases


@dataclass(frozen=True)
class Case:
    width: int
    height: int
    fps: int
    static: bool = False

    @property
    def label(self):
        return f"{self.width}x{self.height}@{self.fps}" + (" static" if self.static else "")


def parse_case(text):
    """WIDTHxHEIGHT@FPS, optionally followed by ":static"."""
    match = re.fullmatch(r"(\d+)x(\d+)@(\d+)(:static)?", text.strip())
    if not match:
        raise ValueError(f"not a case: {text!r} (expected e.g. 1920x1080@60 or 1920x1080@60:static)")
    return Case(int(match[1]), int(match[2]), int(match[3]), bool(match[4]))


def recording_bit_rate(fps, width, height):
    """The bit rate vesk-capture gives its video: 0.035 bits per pixel per frame,
    8 to 24 Mbit/s, truncated to whole bits per second."""
    mbps = fps * (width * height) * 0.035 / 1_000_000
    return int(min(mbps, 24.0) * 1_000_000 if mbps >= 8 else 8_000_000)


# ---------------------------------------------------------------- the kernel's figures


def process_ticks(pid):
    """User + system clock ticks of a whole process (every thread), 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])


def thread_ticks(pid):
    """{tid: (name, user + system ticks, niced)} of every thread of a process;
    niced: the thread runs at lowered priority (the recorder's encoder does)."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        threads[int(tid)] = (name, int(fields[11]) + int(fields[12]), int(fields[16]) > 0)
    return threads


def resident_memory(pid):
    """{"anon", "file", "shmem"}: the process's resident memory in MB by kind."""
    sizes = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("RssAnon", "RssFile", "RssShmem"):
                    sizes[key[3:].lower()] = int(value.split()[0]) / 1024
    except OSError:
        pass
    return sizes


def machine_ticks():
    """(busy, niced): ticks every CPU of the machine spent on anything but
    idling, and the part of them spent on processes of lowered priority."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = values[:8]
    return user + nice + system + irq + softirq + steal, nice


def process_nice(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[16])
    except OSError:
        return 0


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def child_pids(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def wait_for_quiet(limit, longest, ours=()):
    """Waits until the rest of the machine used at most `limit` cores over one
    second, or until `longest` seconds passed; it waits one second at least.
    Returns (seconds waited, cores the rest used in the last second)."""
    began = time.monotonic()
    while True:
        busy, own = machine_ticks()[0], sum(process_ticks(p) for p in ours)
        time.sleep(1.0)
        rest = (machine_ticks()[0] - busy - (sum(process_ticks(p) for p in ours) - own)) / TICKS_PER_SECOND
        waited = time.monotonic() - began
        if rest <= limit or waited >= longest:
            return waited, max(0.0, rest)


@dataclass
class Snapshot:
    """CPU ticks at one moment: the recorder (whole and per thread), the
    content, the X server and the whole machine, and which of our processes
    run at lowered priority (their ticks count as niced on the machine)."""
    time: float
    recorder: int
    threads: dict
    content: int
    xserver: int
    machine: int
    machine_niced: int
    niced: tuple  # (recorder, content, X server): runs at lowered priority

    @property
    def ours_niced(self):
        # The recorder's own niced threads count as niced on the machine too.
        recorder_niced = sum(ticks for _name, ticks, niced in self.threads.values() if niced)
        return sum(ticks for ticks, niced in zip((self.recorder, self.content, self.xserver), self.niced)
                   if niced) + (0 if self.niced[0] else recorder_niced)

    @staticmethod
    def take(recorder_pid, content_pids, xserver_pid):
        busy, niced = machine_ticks()
        return Snapshot(time=time.monotonic(), recorder=process_ticks(recorder_pid),
                        threads=thread_ticks(recorder_pid),
                        content=sum(process_ticks(p) for p in content_pids),
                        xserver=process_ticks(xserver_pid), machine=busy, machine_niced=niced,
                        niced=(process_nice(recorder_pid) > 0,
                               any(process_nice(p) > 0 for p in content_pids),
                               process_nice(xserver_pid) > 0))


@dataclass
class Window:
    """What each party used between two snapshots, in cores (CPU s per s)."""
    seconds: float
    recorder: float
    content: float
    xserver: float
    others: float
    others_niced: float  # the part of others that ran at lowered priority
    threads: dict  # thread label -> cores

    @staticmethod
    def between(start, end, main_pid):
        seconds = end.time - start.time

        def cores(ticks):
            return ticks / TICKS_PER_SECOND / seconds

        recorder = end.recorder - start.recorder
        content = end.content - start.content
        xserver = end.xserver - start.xserver
        others = end.machine - start.machine - recorder - content - xserver
        # Our own niced processes (the benchmark run under nice) are not others.
        others_niced = end.machine_niced - start.machine_niced - (end.ours_niced - start.ours_niced)
        threads = {}
        for tid, (name, ticks, _niced) in end.threads.items():
            before = start.threads.get(tid, (name, 0, False))[1]
            label = f"{name} (main)" if tid == main_pid else name
            count, total = threads.get(label, (0, 0))
            threads[label] = (count + 1, total + ticks - before)
        return Window(seconds, cores(recorder), cores(content), cores(xserver),
                      max(0.0, cores(others)), max(0.0, cores(others_niced)),
                      {(f"{label} ×{count}" if count > 1 else label): cores(total)
                       for label, (count, total) in threads.items()})


# ---------------------------------------------------------------- processes


def display_env(display):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY")}
    env["DISPLAY"] = display
    return env


def end_process(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Xvfb:
    """A private X server of the given size on a free display number."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.proc = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            end_process(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    @property
    def pid(self):
        return self.proc.pid

    def __exit__(self, *exc):
        end_process(self.proc)


class Content:
    """Cheap full-screen content: "terminal" (an xterm scrolling by one coloured
    line every 1/rate s) or "scene" (build/fixtures/demo_scene redrawing at
    rate fps). Static content is drawn once and then left alone."""

    KINDS = ("terminal", "scene")

    def __init__(self, kind, xserver, rate, static):
        if kind not in self.KINDS:
            raise ValueError(f"unknown content {kind!r}")
        self.kind, self.xserver, self.rate, self.static = kind, xserver, rate, static
        self.proc = None

    def __enter__(self):
        env = display_env(self.xserver.display)
        width, height = self.xserver.width, self.xserver.height
        if self.kind == "terminal":
            columns, rows = width // CELL_WIDTH, height // CELL_HEIGHT
            printer = ["python3", str(TERMINAL_LINES), "--columns", str(columns), "--rows", str(rows),
                       "--rate", str(self.rate)] + (["--static"] if self.static else [])
            self.proc = subprocess.Popen(
                ["xterm", "-fn", FONT, "-geometry", f"{columns}x{rows}+0+0", "-bw", "0", "-b", "0",
                 "+sb", "-bg", "white", "-fg", "black", "-e", *printer],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        else:
            self.proc = subprocess.Popen(
                [str(DEMO_SCENE), "--fps", str(self.rate)], env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.proc.stdout.readline()  # the window id, once mapped
        time.sleep(SETTLE_SECONDS)
        if self.proc.poll() is not None:
            raise RuntimeError(f"the {self.kind} content did not start")
        if self.kind == "scene" and self.static:
            # One picture drawn; a stopped scene leaves it on screen unchanged.
            self.proc.send_signal(signal.SIGSTOP)
        return self

    def pids(self):
        """The content's processes: the terminal and its printer, or the scene."""
        return [self.proc.pid] + child_pids(self.proc.pid)

    def measure(self, seconds):
        """What the content, the X server and the others use with no recorder running."""
        pids = self.pids()
        start = Snapshot.take(pids[0], pids, self.xserver.pid)
        time.sleep(seconds)
        end = Snapshot.take(pids[0], pids, self.xserver.pid)
        return Window.between(start, end, pids[0])

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None and self.kind == "scene" and self.static:
            self.proc.send_signal(signal.SIGCONT)
        end_process(self.proc)
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()


class Lines:
    """Collects a child's output lines with the time each one arrived."""

    def __init__(self, stream):
        self.lines = []  # (monotonic time, text)
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.changed:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
                self.changed.notify_all()
        stream.close()

    def wait_for(self, predicate, timeout):
        """The first (time, text) that satisfies the predicate, or None after timeout."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for entry in self.lines:
                    if predicate(entry[1]):
                        return entry
                left = deadline - time.monotonic()
                # A reader that has ended appended its last line before this look.
                if left <= 0 or not self.thread.is_alive():
                    return None
                self.changed.wait(min(left, 0.5))

    def text(self):
        self.thread.join(timeout=10)
        with self.changed:
            return [text for _, text in self.lines]


# ---------------------------------------------------------------- runs


@dataclass
class Run:
    """One recording and what it cost. Times in seconds, CPU in cores."""
    recorder: str
    case: Case
    repetition: int
    error: str = ""
    cpu_per_second: float = None    # recorder user + sys CPU s ÷ recorded s, whole process lifetime
    pictures_per_second: float = None  # pictures really captured ÷ recorded s
    dropped: int = None             # slots the recorder lost (ours: droppedFrames; ffmpeg: drop)
    repeated: int = None            # slots filled with an earlier picture (ours: frames − sourceFrames; ffmpeg: dup)
    recorded_seconds: float = None  # ours: durationMs; ffmpeg: from ready to "q"
    file_frames: int = None
    file_seconds: float = None
    profile: str = ""
    peak_rss_mb: float = None
    stop_to_done: float = None
    launch_to_ready: float = None
    content: float = None           # the content's cores while recording
    xserver: float = None           # the X server's cores while recording (drawing and grabs)
    others: float = None            # every other process on the machine, cores
    others_niced: float = None      # the part of others at lowered priority, which yields to us
    load: float = None              # 1-minute load average at the start
    noisy: bool = False
    threads: dict = field(default_factory=dict)  # recorder's threads, cores while recording
    memory: dict = field(default_factory=dict)   # recorder's resident MB by kind just before the stop
    summary: str = ""               # ours: the "done" line
    watched: object = None          # what Bench.watch gathered while recording

    @property
    def captured_percent(self):
        if self.pictures_per_second is None:
            return None
        return 100 * self.pictures_per_second / self.case.fps

    @property
    def fresh_percent(self):
        if not self.file_frames or self.repeated is None:
            return None
        return 100 * (self.file_frames - self.repeated) / self.file_frames

    @property
    def file_minus_recorded_frames(self):
        if self.file_seconds is None or self.recorded_seconds is None:
            return None
        return (self.file_seconds - self.recorded_seconds) * self.case.fps


def probe(path):
    """(frames, duration s, profile) of the file's video stream, as ffprobe reads them."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=profile,nb_read_packets,duration", "-of", "json", str(path)],
        capture_output=True, text=True)
    streams = json.loads(result.stdout or "{}").get("streams") or [{}]
    stream = streams[0]
    frames = stream.get("nb_read_packets")
    duration = stream.get("duration")
    return (int(frames) if frames else None, float(duration) if duration else None,
            stream.get("profile", ""))


def wait_with_usage(proc):
    """Reaps the child: (exit status, CPU s, peak RSS in MB) from the kernel's rusage."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def sleep_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


class Bench:
    """The X server and content of one case, and the recorders run against them."""

    def __init__(self, case, xserver, content, duration, out_dir, noisy_cores, quiet_wait):
        self.case, self.xserver, self.content = case, xserver, content
        self.duration, self.out_dir, self.noisy_cores = duration, Path(out_dir), noisy_cores
        self.quiet_wait = quiet_wait
        # Called with the recorder's pid when measuring starts; what it returns
        # is asked finish() when measuring ends, and that goes to run.watched.
        self.watch = None

    def settle(self):
        """Lets the machine settle before a run: one second at least, and up to
        quiet_wait seconds until the rest of the machine is below noisy_cores.
        Returns (seconds waited, cores the rest used in the last second)."""
        return wait_for_quiet(self.noisy_cores, self.quiet_wait,
                              [self.xserver.pid, *self.content.pids()])

    def _measured(self, run, proc, start_moment):
        """Records for the set duration from start_moment; fills the CPU shares."""
        pids = self.content.pids()
        watcher = self.watch(proc.pid) if self.watch else None
        start = Snapshot.take(proc.pid, pids, self.xserver.pid)
        sleep_until(start_moment + self.duration)
        end = Snapshot.take(proc.pid, pids, self.xserver.pid)
        if watcher:
            run.watched = watcher.finish()
        run.memory = resident_memory(proc.pid)
        window = Window.between(start, end, proc.pid)
        run.content, run.xserver, run.others = window.content, window.xserver, window.others
        run.others_niced = window.others_niced
        run.threads = window.threads
        run.noisy = window.others > self.noisy_cores

    def vesk(self, repetition):
        case = self.case
        run = Run("vesk", case, repetition, load=load_average())
        out = self.out_dir / f"vesk-{case.width}x{case.height}@{case.fps}{'-static' if case.static else ''}-{repetition}"
        launched = time.monotonic()
        proc = subprocess.Popen([str(VESK), "record", "--out", str(out), "--fps", str(case.fps)],
                                env=display_env(self.xserver.display), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines = Lines(proc.stdout)
        try:
            def event_in(*names):
                return lambda text: text.startswith("{") and json.loads(text).get("event") in names

            ready = lines.wait_for(event_in("ready", "error"), timeout=60)
            if ready is None or json.loads(ready[1])["event"] != "ready":
                run.error = ready[1] if ready else "no ready line"
                return run
            run.launch_to_ready = ready[0] - launched
            self._measured(run, proc, ready[0])
            proc.stdin.write(b"stop\n")
            proc.stdin.flush()
            stopped = time.monotonic()
            done = lines.wait_for(event_in("done", "error"), timeout=120)
            _, cpu, run.peak_rss_mb = wait_with_usage(proc)
            if done is None or json.loads(done[1])["event"] != "done":
                run.error = done[1] if done else "no done line"
                return run
            run.stop_to_done = done[0] - stopped
            run.summary = done[1]
            summary = json.loads(done[1])
            run.recorded_seconds = summary["durationMs"] / 1000
            run.cpu_per_second = cpu / run.recorded_seconds
            run.pictures_per_second = summary["sourceFrames"] / run.recorded_seconds
            run.dropped = summary["droppedFrames"]
            run.repeated = summary["frames"] - summary["sourceFrames"]
            run.file_frames, run.file_seconds, run.profile = probe(out / "recording.mp4")
            return run
        finally:
            end_process(proc)
            proc.stdin.close()

    def ffmpeg(self, repetition):
        case = self.case
        run = Run("ffmpeg", case, repetition, load=load_average())
        self.out_dir.mkdir(parents=True, exist_ok=True)
        out = self.out_dir / f"ffmpeg-{case.width}x{case.height}@{case.fps}{'-static' if case.static else ''}-{repetition}.mp4"
        command = [
            "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "verbose", "-progress", "pipe:1", "-y",
            "-f", "x11grab", "-framerate", str(case.fps), "-video_size", f"{case.width}x{case.height}",
            "-draw_mouse", "0", "-i", self.xserver.display,
            "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "high",
            "-b:v", str(recording_bit_rate(case.fps, case.width, case.height)), "-g", str(case.fps),
            "-bf", "0", "-pix_fmt", "yuv420p", str(out)]
        launched = time.monotonic()
        proc = subprocess.Popen(command, env=display_env(self.xserver.display), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        progress, log = Lines(proc.stdout), Lines(proc.stderr)
        try:
            ready = log.wait_for(lambda text: "Press [q] to stop" in text, timeout=60)
            if ready is None:
                run.error = "ffmpeg did not start: " + " | ".join(log.text()[-3:])
                return run
            run.launch_to_ready = ready[0] - launched
            self._measured(run, proc, ready[0])
            proc.stdin.write(b"q")
            proc.stdin.flush()
            stopped = time.monotonic()
            status, cpu, run.peak_rss_mb = wait_with_usage(proc)
            run.stop_to_done = time.monotonic() - stopped
            if status != 0:
                run.error = f"ffmpeg exit status {status}: " + " | ".join(log.text()[-3:])
                return run
            run.recorded_seconds = stopped - ready[0]
            run.cpu_per_second = cpu / run.recorded_seconds
            read = re.search(r"Input stream #0:0 \(video\): (\d+) packets read", "\n".join(log.text()))
            if read:
                run.pictures_per_second = int(read[1]) / run.recorded_seconds
            final = {}
            for text in progress.text():
                key, _, value = text.partition("=")
                final[key] = value
            run.dropped = int(final.get("drop_frames", 0))
            run.repeated = int(final.get("dup_frames", 0))
            run.file_frames, run.file_seconds, run.profile = probe(out)
            return run
        finally:
            end_process(proc)
            proc.stdin.close()


# ---------------------------------------------------------------- printing


def grab_pictures(xserver, fps, count, raw):
    """Grabs `count` raw BGRX pictures of the screen into `raw` (ffmpeg x11grab
    at fps, as far as the machine keeps up; every grab one picture); returns
    how many it holds."""
    result = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
         "-draw_mouse", "0", "-framerate", str(fps), "-video_size", f"{xserver.width}x{xserver.height}",
         "-i", xserver.display, "-frames:v", str(count), "-fps_mode", "passthrough",
         "-f", "rawvideo", "-pix_fmt", "bgr0", "-y", str(raw)],
        capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("the grab failed: " + result.stderr.strip()[-300:])
    return Path(raw).stat().st_size // (4 * xserver.width * xserver.height)


def writer_alone(case, raw, seconds):
    """(frames/s, CPU ms per frame, writer MB) of one run of the real writer
    alone (bench_video_writer --pictures) on the raw pictures in `raw`."""
    result = subprocess.run(
        [str(WRITER), "--only", case.label.split(":")[0], "--pictures", str(raw), "--seconds", str(seconds)],
        capture_output=True, text=True)
    line = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ""
    match = re.search(r"([\d.]+) frames/s .*?([\d.]+) CPU s per video s .*?writer +(\d+) MB", line)
    if result.returncode != 0 or not match:
        raise RuntimeError(f"bench_video_writer failed: {line or result.stderr.strip()[-300:]}")
    fps, cpu_per_video_second, writer_mb = float(match[1]), float(match[2]), float(match[3])
    return fps, 1000 * cpu_per_video_second / case.fps, writer_mb


def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else ""
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        text = f"{value:.{digits}f}"
        # A value that rounds to zero is shown as zero, whatever its sign.
        return text[1:] if text.startswith("-") and float(text) == 0 else text
    return str(value)


def table(headers, rows):
    """Rows of already formatted cells under their headers, right-aligned."""
    widths = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h)
              for i, h in enumerate(headers)]
    lines = ["  ".join(h.rjust(w) for h, w in zip(headers, widths)),
             "  ".join("-" * w for w in widths)]
    lines += ["  ".join(c.rjust(w) for c, w in zip(row, widths)) for row in rows]
    return "\n".join(lines)


def spread(values, digits=2):
    """median [min–max] of the values that exist."""
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    if len(values) == 1:
        return fmt(values[0], digits)
    return f"{fmt(statistics.median(values), digits)} [{fmt(min(values), digits)}–{fmt(max(values), digits)}]"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# The figures of a run: header, how to read it off a run, digits. The first
# group says how well the recording went, the second what it took and how
# busy the machine was.
RECORDING_FIGURES = [
    ("cpu s/s", lambda r: r.cpu_per_second, 2),
    ("pics/s", lambda r: r.pictures_per_second, 1),
    ("pics %", lambda r: r.captured_percent, 1),
    ("fresh %", lambda r: r.fresh_percent, 1),
    ("dropped", lambda r: r.dropped, 0),
    ("repeated", lambda r: r.repeated, 0),
    ("rec s", lambda r: r.recorded_seconds, 2),
    ("frames", lambda r: r.file_frames, 0),
    ("file s", lambda r: r.file_seconds, 2),
    ("file-rec fr", lambda r: r.file_minus_recorded_frames, 1),
]
COST_FIGURES = [
    ("RSS MB", lambda r: r.peak_rss_mb, 0),
    ("stop>done s", lambda r: r.stop_to_done, 3),
    ("ready s", lambda r: r.launch_to_ready, 3),
    ("content", lambda r: r.content, 2),
    ("Xvfb", lambda r: r.xserver, 2),
    ("others", lambda r: r.others, 2),
    ("niced", lambda r: r.others_niced, 2),
    ("load", lambda r: r.load, 1),
]
# Figures that describe a run but make no sense as a median.
SUMMARY_SKIPS = {"rec s", "frames", "file s", "load"}

COLUMN_HELP = """Columns:
  cpu s/s      user + system CPU seconds of the recorder process (all its threads, launch to exit,
               from the kernel's rusage) per second recorded
  pics/s       pictures really captured per recorded second (vesk: "sourceFrames"; ffmpeg: packets
               read from x11grab, -loglevel verbose); pics % = that ÷ fps
  fresh %      share of the file's frames that show a picture not shown before (frames - repeated):
               ffmpeg grabs late pictures in a burst and drops some of them, so its pics/s can be
               higher than what reaches the file
  dropped      slots lost (vesk: "droppedFrames"; ffmpeg: drop_frames of -progress)
  repeated     slots filled with an earlier picture (vesk: frames - "sourceFrames"; ffmpeg: dup_frames)
  rec s        seconds recorded (vesk: "durationMs"; ffmpeg: from "Press [q]" to writing "q")
  frames, file s, profile   the file as ffprobe reads it (packets counted); file-rec fr = the file's
               duration minus the recorded seconds, in frames
  RSS MB       peak resident memory of the recorder (rusage maxrss)
  stop>done s  from writing "stop" (ffmpeg: "q") to the "done" line (ffmpeg: its exit)
  ready s      from launch to the "ready" line (ffmpeg: its "Press [q] to stop" line)
  content, Xvfb, others   cores (CPU s per s) used while recording by the content (terminal and
               printer, or scene), by the X server (drawing the content and serving grabs), and by
               every other process on the machine; niced = the part of others that ran at lowered
               priority (e.g. builds under nice), which yields the CPU to the recording when both
               want it; noisy = others above the --noisy-cores limit
  load         1-minute load average when the run started"""


def print_runs(runs):
    """Every run, in two tables: the recording, then its costs and the machine."""
    def rows(figures, tail):
        out = []
        for r in runs:
            key = [r.case.label, r.recorder, str(r.repetition)]
            if r.error:
                out.append(key + ["error: " + r.error[:60]] + [""] * (len(figures) + len(tail) - 1))
            else:
                out.append(key + [fmt(get(r), digits) for _, get, digits in figures] + [get(r) for _, get in tail])
        return out

    key = ["case", "recorder", "rep"]
    recording_tail = [("profile", lambda r: r.profile)]
    cost_tail = [("noisy", lambda r: "yes" if r.noisy else "")]
    print(table(key + [h for h, _, _ in RECORDING_FIGURES] + ["profile"], rows(RECORDING_FIGURES, recording_tail)))
    print()
    print(table(key + [h for h, _, _ in COST_FIGURES] + ["noisy"], rows(COST_FIGURES, cost_tail)))


def print_summary(runs, recorders):
    """Per case and recorder, median [min–max] of each figure, in the same two tables."""
    groups = []
    for case in dict.fromkeys(r.case for r in runs):
        for recorder in recorders:
            mine = [r for r in runs if r.case == case and r.recorder == recorder and not r.error]
            failed = sum(1 for r in runs if r.case == case and r.recorder == recorder and r.error)
            if mine or failed:
                groups.append((case, recorder, mine, failed))

    def rows(figures, extra):
        return [[case.label, recorder, f"{len(mine)}" + (f" (+{failed} failed)" if failed else "")]
                + [spread([get(r) for r in mine], digits) for h, get, digits in figures if h not in SUMMARY_SKIPS]
                + [extra(mine)] for case, recorder, mine, failed in groups]

    key = ["case", "recorder", "runs"]
    print(table(key + [h for h, _, _ in RECORDING_FIGURES if h not in SUMMARY_SKIPS] + ["profile"],
                rows(RECORDING_FIGURES, lambda mine: "/".join(sorted({r.profile for r in mine})))))
    print()
    print(table(key + [h for h, _, _ in COST_FIGURES if h not in SUMMARY_SKIPS] + ["noisy runs"],
                rows(COST_FIGURES, lambda mine: str(sum(r.noisy for r in mine)))))


def print_threads(runs):
    """Each run's threads, busiest first, in cores while recording, and its
    resident memory by kind (shmem: the shared-memory segments of the grabs)."""
    for r in runs:
        if r.error or not r.threads:
            continue
        busy = sorted(r.threads.items(), key=lambda item: -item[1])
        parts = ", ".join(f"{name} {cores:.2f}" for name, cores in busy if cores >= 0.005)
        print(f"  {r.case.label} {r.recorder} #{r.repetition}: {parts}")
        if r.memory:
            memory = ", ".join(f"{kind} {mb:.0f}" for kind, mb in r.memory.items())
            print(f"  {' ' * len(r.case.label)} {' ' * len(r.recorder)}  {' ' * len(str(r.repetition))} "
                  f"resident MB before the stop: {memory}")


def dump_json(path, runs):
    def plain(r):
        d = {k: v for k, v in r.__dict__.items() if k not in ("case", "watched")}
        d["case"] = r.case.label
        return d
    Path(path).write_text(json.dumps([plain(r) for r in runs], indent=1))


def check_tools(need_ffmpeg, content):
    missing = [str(p) for p in (VESK,) if not p.exists()]
    if content == "scene" and not DEMO_SCENE.exists():
        missing.append(str(DEMO_SCENE))
    tools = ["Xvfb", "ffprobe"] + (["ffmpeg"] if need_ffmpeg else []) + (
        ["xterm"] if content == "terminal" else [])
    missing += [t for t in tools if shutil.which(t) is None]
    if missing:
        raise SystemExit("missing: " + ", ".join(missing)
                         + "\nrun scripts/install-deps and scripts/build first")


def output_dir(keep):
    """The directory the videos go to: the one asked for, else a temporary one."""
    if keep:
        Path(keep).mkdir(parents=True, exist_ok=True)
        return Path(keep), None
    temporary = tempfile.mkdtemp(prefix="vesk-bench-")
    return Path(temporary), temporary


def describe_alone(case, window):
    return (f"{case.label}: content alone uses {window.content:.2f} cores, Xvfb {window.xserver:.2f}; "
            f"others {window.others:.2f} (niced {window.others_niced:.2f})")
