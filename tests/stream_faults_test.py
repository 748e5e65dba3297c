#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The filter against hostile input and failing streams: it must end cleanly,
with the right status, never a wrong line, never a hang, never growing."""
import os
import pty
import select
import shlex
import signal
import subprocess
import threading
import time
import unittest

from ctest_entry import ON_WINDOWS, PROGRAM, command, main, skip_on_windows, skip_under_emulation

BASELINE = os.environ.get("BASELINE_FILTER")
SHELL_PROGRAM = shlex.join(command(PROGRAM))  # for sh -c, emulator and all
RECORDS = b"100 10 1 0\n250000 1500 25 5.375\n-7 3 2 -0.5\n"
RESULTS = b"-20\n10466\n-78.5864\n"


def run(stdin, timeout=120, **kw):
    return subprocess.run(command(PROGRAM), input=stdin, capture_output=True, timeout=timeout, **kw)


def baseline_result(stdin):
    result = subprocess.run(command(BASELINE), input=stdin, capture_output=True, timeout=60)
    return result.returncode, result.stderr


def line_for(record):
    """The result line of one well-formed record, as a short run gives it."""
    return run(record + b" 0 0 0 0\n").stderr


class FailingStandardError(unittest.TestCase):
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run(command(PROGRAM), input=RECORDS + b"0 0 0 0\n", stderr=full,
                                    stdout=subprocess.PIPE, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")

    def test_closed_descriptor(self):
        result = subprocess.run(["/bin/sh", "-c", f'exec {SHELL_PROGRAM} 2>&-'],
                                input=RECORDS + b"0 0 0 0\n", capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")

    def test_reader_gone_ends_by_sigpipe_or_status_2(self):
        for ignore_sigpipe in (False, True):
            read_end, write_end = os.pipe()
            os.close(read_end)  # nobody will ever read the results
            preexec = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore_sigpipe else None
            proc = subprocess.Popen(command(PROGRAM), stdin=subprocess.PIPE, stderr=write_end,
                                    stdout=subprocess.DEVNULL, preexec_fn=preexec)
            os.close(write_end)
            try:
                proc.stdin.write(RECORDS)
                proc.stdin.flush()
                # The first result is written before the next read, so the end
                # comes without more input and without closing stdin.
                status = proc.wait(timeout=10)
            finally:
                proc.kill()
                proc.stdin.close()
                proc.wait()
            # Windows has no SIGPIPE: a failed write gives status 2 there.
            self.assertEqual(status, 2 if ignore_sigpipe or ON_WINDOWS else -signal.SIGPIPE)


class FailingStandardInput(unittest.TestCase):
    def test_closed_directory_and_unreadable(self):
        commands = [f'exec {SHELL_PROGRAM} <&-', f'exec {SHELL_PROGRAM} < /',
                    f'exec {SHELL_PROGRAM} < /proc/self/mem']
        for command in commands:
            result = subprocess.run(["/bin/sh", "-c", command], capture_output=True, timeout=10)
            self.assertEqual((result.returncode, result.stderr, result.stdout), (1, b"", b""), command)

    def test_standard_output_is_never_touched(self):
        for redirect in ("1>&-", ">/dev/full"):
            result = subprocess.run(["/bin/sh", "-c", f'exec {SHELL_PROGRAM} {redirect}'],
                                    input=RECORDS + b"0 0 0 0\n", stderr=subprocess.PIPE, timeout=10)
            self.assertEqual((result.returncode, result.stderr), (0, RESULTS), redirect)


class NonBlockingStreams(unittest.TestCase):
    @staticmethod
    def feed(fd, data):
        with os.fdopen(fd, "wb") as stdin:
            stdin.write(data + b"0 0 0 0\n")

    def test_non_blocking_pipes_lose_nothing(self):
        # Descriptors left non-blocking by whoever started the filter: reads
        # and writes that would block must wait, not end the run.
        in_read, in_write = os.pipe()
        out_read, out_write = os.pipe()
        os.set_blocking(in_read, False)
        os.set_blocking(out_write, False)
        proc = subprocess.Popen(command(PROGRAM), stdin=in_read, stderr=out_write,
                                stdout=subprocess.DEVNULL)
        os.close(in_read)
        os.close(out_write)
        records = 50000  # results overflow the pipe back before it is read
        feeder = threading.Thread(target=self.feed, args=(in_write, b"100 10 1 0\n" * records))
        try:
            time.sleep(0.3)  # the filter now waits on an empty non-blocking pipe
            feeder.start()
            time.sleep(0.3)  # its results fill the non-blocking pipe back
            with os.fdopen(out_read, "rb") as results:
                output = results.read()
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            feeder.join()
            proc.kill()
            proc.wait()
        self.assertEqual(output, b"-20\n" * records)


class Terminal(unittest.TestCase):
    def test_line_by_line_under_a_pseudo_terminal(self):
        skip_on_windows(self, "a pseudo-terminal")
        leader, follower = pty.openpty()
        proc = subprocess.Popen(command(PROGRAM), stdin=follower, stderr=follower, stdout=follower)
        os.close(follower)
        try:
            seen = b""
            for line, result in [(b"100 10 1 0\r", b"-20"), (b"100 0 1 12\r", b"112.683")]:
                os.write(leader, line)
                deadline = time.monotonic() + 5
                while result not in seen.replace(line.strip(), b""):
                    ready, _, _ = select.select([leader], [], [], max(0, deadline - time.monotonic()))
                    self.assertTrue(ready, f"no {result!r} after typing {line!r}; saw {seen!r}")
                    seen += os.read(leader, 1024)
                seen = b""
            os.write(leader, b"0 0 0 0\r")
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            proc.kill()
            proc.wait()
            os.close(leader)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class HugeStreams(unittest.TestCase):
    def test_gigabytes_through_a_pipe_keep_memory_flat(self):
        skip_under_emulation(self, "the peak memory measured would be the emulator's")
        # Mostly white space, so the stream is large but quick to produce.
        chunk = b" " * (1 << 20) + b"\n1000 1 30 6\n"
        proc = subprocess.Popen(command(PROGRAM), stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdout=subprocess.DEVNULL)
        lines = []
        try:
            proc.stdin.write(chunk * 8)
            proc.stdin.flush()
            time.sleep(0.2)
            early = peak_kib(proc.pid)
            for _ in range(3 * 1024 // 8):  # 3 GiB more
                proc.stdin.write(chunk * 8)
                # Drain results as they come so the pipe back never fills.
                while select.select([proc.stderr], [], [], 0)[0]:
                    data = os.read(proc.stderr.fileno(), 1 << 16)
                    if not data:
                        break
                    lines.append(data)
            proc.stdin.flush()
            time.sleep(0.2)
            late = peak_kib(proc.pid)
            proc.stdin.write(b"0 0 0 0\n")
            proc.stdin.close()
            lines.append(proc.stderr.read())
            self.assertEqual(proc.wait(timeout=60), 0)
        finally:
            proc.kill()
            proc.wait()
        output = b"".join(lines)
        self.assertEqual(output, line_for(b"1000 1 30 6") * (8 + 3 * 1024))
        self.assertLess(late, 8 * 1024)
        self.assertLess(late - early, 512, f"peak grew from {early} KiB to {late} KiB")


class HostileBytes(unittest.TestCase):
    def test_hostile_bytes_end_at_the_first_unreadable_item(self):
        mega = 1 << 20
        cases = [
            (b"100 10 1 0\n\x00 1 2 3\n", b"-20\n", 1),
            (b"100 10 1 0\n1 2 3\x00 4\n", b"-20\n", 1),
            (b"100 10 1 0\n\xff\xfe\xc3\x28 1 2 3 4\n", b"-20\n", 1),
            # "4" is read whole; the junk after it stops the next record.
            (b"100 10 1 0\n1 2 3 4\xe2\x82\xac\n", b"-20\n" + line_for(b"1 2 3 4"), 1),
            (b"100" + b" \t\n" * mega + b"10 1 0" + b"\n" * mega + b"0 0 0 0", b"-20\n", 0),
            (b"100 10 1 " + b"0" * (100 * mega) + b"5\n0 0 0 0\n", line_for(b"100 10 1 5"), 0),
            (b"1" * (100 * mega) + b" 0 0 0\n0 0 0 0\n", b"9.22337e+18\n", 0),
            (b"100 10 1 0\n" + b"7" * (100 * mega) + b"x", b"-20\n", 1),
        ]
        for stdin, stderr, status in cases:
            result = run(stdin)
            self.assertEqual((result.returncode, result.stderr), (status, stderr), stdin[:40])

    def test_record_cut_at_every_byte(self):
        if not BASELINE:
            self.skipTest("BASELINE_FILTER is not set")
        book = RECORDS + b"0 0 0 0\n"
        for cut in range(len(book) + 1):
            stdin = book[:cut]
            got = run(stdin)
            want = baseline_result(stdin)
            if (got.returncode, got.stderr) != want:
                # The reference is asked again, the filter never: Wine once ran
                # the reference as if its input were empty (status 1, no lines).
                want = baseline_result(stdin)
            self.assertEqual((got.returncode, got.stderr), want, stdin)


if __name__ == "__main__":
    main()
