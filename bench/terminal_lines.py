#!/usr/bin/env python3
"""Full-screen changing content for the recording benchmarks, run inside an xterm.

Prints one coloured line of text as wide as the terminal every 1/RATE s, so the
whole terminal scrolls by one line each time: every picture differs from the
one before, as when a log is followed on a full screen. Deadlines are absolute,
so the pace holds however long a write took. With --static it prints one
screenful and then waits without changing anything.

  terminal_lines.py --columns N --rows N [--rate LINES_PER_SECOND] [--static]
"""

import argparse
import os
import signal
import time

WORDS = "the quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()".split()
# Black, red, green, yellow, blue, magenta, cyan: all readable on white.
COLOURS = range(30, 37)


def line(number, columns):
    words = " ".join(WORDS[(number + i) % len(WORDS)] for i in range(columns // 3))
    text = f"{number:08d} {words}"[:columns]
    # A line exactly as wide as the terminal, then CR LF: no wrapped second line.
    return f"\x1b[{COLOURS[number % len(COLOURS)]}m{text}\x1b[0m\r\n".encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--rate", type=float, default=60.0)
    parser.add_argument("--static", action="store_true")
    args = parser.parse_args()

    if args.static:
        # rows - 1 lines leave the cursor on the last row without scrolling the first away.
        os.write(1, b"".join(line(n, args.columns) for n in range(args.rows - 1)))
        while True:
            signal.pause()

    start = time.monotonic()
    number = 0
    while True:
        os.write(1, line(number, args.columns))
        number += 1
        wait = start + number / args.rate - time.monotonic()
        if wait > 0:
            time.sleep(wait)


if __name__ == "__main__":
    main()
