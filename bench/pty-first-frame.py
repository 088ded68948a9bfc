#!/usr/bin/env python3
"""Milliseconds from starting a full-screen program on a new pseudo-terminal to its first frame.

usage: pty-first-frame.py MARK COMMAND [ARGS...]

The program gets a 200x60 terminal of its own; this script answers its device-attributes
question as a terminal would, reads everything it writes, and notes the moment MARK (for plimo's
browser, the top of the tree panel) has been written. It then waits until the program has been
quiet for half a second (done loading), sends Ctrl-Q and reaps it. Prints "FRAME_MS PEAK_MIB".
Nothing sits between the program and the clock but a read loop: no multiplexer, shell or polling.
"""
import fcntl
import os
import pty
import resource
import select
import struct
import sys
import termios
import time

QUIET_SECONDS = 0.5
DEVICE_ATTRIBUTES_QUERY = b"\x1b[c"
DEVICE_ATTRIBUTES_ANSWER = b"\x1b[?62;22c"


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    mark = sys.argv[1].encode()
    command = sys.argv[2:]
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 0, 0))
    tail = b""  # the end of the previous read, for a query or mark split between two reads
    keep = max(len(mark), len(DEVICE_ATTRIBUTES_QUERY)) - 1
    shown = None
    last_output = time.monotonic()
    while True:
        timeout = QUIET_SECONDS if shown is not None else 30
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            if shown is None:
                print("no frame within 30 s", file=sys.stderr)
                os.kill(pid, 9)
                return 1
            if time.monotonic() - last_output >= QUIET_SECONDS:
                break
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        last_output = time.monotonic()
        seen = tail + chunk
        # A query wholly inside the kept tail was answered with the previous read.
        asked = seen.count(DEVICE_ATTRIBUTES_QUERY) - tail.count(DEVICE_ATTRIBUTES_QUERY)
        for _ in range(asked):
            os.write(fd, DEVICE_ATTRIBUTES_ANSWER)
        if shown is None and mark in seen:
            shown = last_output
        tail = seen[-keep:]
    os.write(fd, b"\x11")
    _, _, usage = os.wait4(pid, 0)
    os.close(fd)
    if shown is None:
        print("the program ended before its first frame", file=sys.stderr)
        return 1
    print(f"{(shown - start) * 1000:.0f} {usage.ru_maxrss // 1024}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
