#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end checks of the built filter: streams, exit status, timing of lines."""
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from ctest_entry import PROGRAM, command, main


def run(stdin_bytes, args=(), env=None, timeout=60):
    return subprocess.run(command(PROGRAM, *args), input=stdin_bytes, capture_output=True,
                          env=env, timeout=timeout)


class ChecksRuns:
    def check(self, stdin, stderr, status, **kw):
        result = run(stdin.encode() if isinstance(stdin, str) else stdin, **kw)
        self.assertEqual(result.stderr.decode(), stderr, f"input {stdin!r}")
        self.assertEqual(result.stdout, b"", f"input {stdin!r}")
        self.assertEqual(result.returncode, status, f"input {stdin!r}")


class StreamContract(ChecksRuns, unittest.TestCase):
    def test_terminated_runs(self):
        cases = [
            ("0 0 0 0\n", ""),
            ("5 -5 0 0\n", ""),
            ("0 0 0 -2.5\n", ""),
            ("0 0 0 nan\n", ""),
            ("0 0 0 5\n0 0 0 0\n", "0\n"),
            # The same two records on one line, on two, and one number a line.
            ("100 10 1 0 0 0 0 0\n", "-20\n"),
            ("100 10 1 0\n0 0 0 0\n", "-20\n"),
            ("100\n10\n1\n0\n0\n0\n0\n0\n", "-20\n"),
            ("\t 100 \r\n\v10\f1 0\n\n0 0\n0 0", "-20\n"),
            ("100 0 1 12\n100 0 1 6\n100 30 1 -1200\n7 0 0 3\n0 0 0 0\n",
             "112.683\n106.168\n-30\n7\n"),
            ("-5 0 1 -1200\n0 1 1 inf\n0 0 0 0\n", "-0\nnan\n"),
            ("1000000 0 0 1\n15 0 -1 1\n0 0 0 0\n", "1e+06\n15\n"),
            # Saturated integers: max + 1 + min wraps to 0 and ends the run.
            ("99999999999999999999 1 -99999999999999999999 0\n", ""),
            ("9223372036854775807 1 -9223372036854775808 0\n5 5 5 5\n", ""),
            # Nothing after the terminator is read.
            ("0 0 0 0 garbage", ""),
            ("+7 -0 00012 1e-3\n0 0 0 0\n", "7.00084\n"),
        ]
        for stdin, stderr in cases:
            self.check(stdin, stderr, 0)

    def test_input_ending_before_terminator(self):
        cases = [
            ("", ""),
            ("   \n", ""),
            ("100 10 1 0\n", "-20\n"),
            ("100 10 1 0\n0 0 0", "-20\n"),  # half a record
            ("100 10 1 0\n0 0 x 0\n", "-20\n"),
            ("100 10 1 0\n1 2 3 abc\n", "-20\n"),
            ("1.5 2 3 4\n", ""),  # an integer field stops at the point
            ("100 10 1 0 - 1 2 3\n", "-20\n"),
        ]
        for stdin, stderr in cases:
            self.check(stdin, stderr, 1)

    def test_arguments_and_environment_are_ignored(self):
        env = dict(os.environ, LC_ALL="de_DE.UTF-8", POSIXLY_CORRECT="1")
        self.check("100 10 1 0\n0 0 0 0\n", "-20\n", 0, args=("--help", "-x", "file"), env=env)



class Locale(ChecksRuns, unittest.TestCase):
    def test_locale_never_changes_the_decimal_point(self):
        localedef = shutil.which("localedef")
        if localedef is None:
            self.skipTest("localedef is not installed")
        with tempfile.TemporaryDirectory() as folder:
            made = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8",
                                   os.path.join(folder, "de_DE.UTF-8")], capture_output=True)
            if not os.path.isdir(os.path.join(folder, "de_DE.UTF-8")):
                self.skipTest("no de_DE locale source: " + made.stderr.decode(errors="replace"))
            env = dict(os.environ, LOCPATH=folder, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8")
            self.check("100 0 1 6.5\n2 0 0 0.5\n0 0 0 0\n", "106.697\n2\n", 0, env=env)


class LargeBook(unittest.TestCase):
    """A generated book through the filter and the straightforward build."""

    def test_output_is_byte_identical_to_the_straightforward_build(self):
        portfolio, baseline = os.environ.get("PORTFOLIO"), os.environ.get("BASELINE_FILTER")
        if not (portfolio and baseline):
            self.skipTest("PORTFOLIO and BASELINE_FILTER are not set")
        for kind in ("mixed", "thirty", "zero"):
            book = subprocess.run(command(portfolio, "30000", kind, "9"), capture_output=True,
                                  check=True).stdout
            expected = run(book)
            reference = subprocess.run(command(baseline), input=book, capture_output=True)
            self.assertEqual((expected.returncode, reference.returncode), (0, 0))
            self.assertEqual(expected.stderr.count(b"\n"), 30000)
            self.assertEqual(expected.stderr, reference.stderr, kind)
            # The same book cut short of its terminator still yields every line.
            cut = run(book[:book.rindex(b"0 0 0 0")])
            self.assertEqual((cut.returncode, cut.stderr), (1, reference.stderr), kind)


class Interaction(unittest.TestCase):
    def read_line(self, stream, deadline):
        line = b""
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
            self.assertTrue(ready, "no result line in time")
            chunk = os.read(stream.fileno(), 1)
            self.assertNotEqual(chunk, b"", "stderr closed early")
            line += chunk
        return line

    def test_each_line_arrives_before_the_next_record_and_open_pipe_ends(self):
        proc = subprocess.Popen(command(PROGRAM), stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        try:
            for record, line in [(b"100 10 1 0\n", b"-20\n"), (b"100 0 1 12\n", b"112.683\n"),
                                 (b"1 2 0 ", None)]:
                proc.stdin.write(record)
                proc.stdin.flush()
                if line:
                    self.assertEqual(self.read_line(proc.stderr, time.monotonic() + 5), line)
            proc.stdin.write(b"3\n")  # completes "1 2 0 3"
            proc.stdin.flush()
            self.assertEqual(self.read_line(proc.stderr, time.monotonic() + 5), b"1\n")
            proc.stdin.write(b"0 0 0 0\n")
            proc.stdin.flush()
            # stdin stays open: the terminator alone must end the run.
            self.assertEqual(proc.wait(timeout=1), 0)
            self.assertEqual(proc.stdout.read(), b"")
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
