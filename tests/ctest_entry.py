# SPDX-License-Identifier: Apache-2.0
"""What every Python test script shares: how to start the program (through
an emulator on a cross build) and how to report to ctest.

A script is run as  SCRIPT PROGRAM [TEST_CLASS ...]  and exits 0 when every
test passed, 1 when one failed, and 77 when none failed but one was skipped,
so that ctest shows a skipped check as Skipped, never as Passed."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.abspath("build/loan_balance")
# A cross build names its emulator, with its arguments, joined by "|".
EMULATOR = [part for part in os.environ.get("LOAN_BALANCE_EMULATOR", "").split("|") if part]
SOURCE = os.environ.get("LOAN_BALANCE_SOURCE", os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("LOAN_BALANCE_BUILD", os.path.dirname(PROGRAM))
SKIPPED = 77
# A Windows build runs its programs under Wine.
ON_WINDOWS = os.environ.get("LOAN_BALANCE_TARGET_SYSTEM") == "Windows"


def command(path, *args):
    """The argument list that runs a program built here, emulated if need be."""
    return [*EMULATOR, path, *args]


def skip_under_emulation(test, why):
    if EMULATOR:
        emulator = next(part for part in EMULATOR if part != "env" and "=" not in part)  # past env's settings
        test.skipTest(f"not judged under {os.path.basename(emulator)}: {why}")


def skip_on_windows(test, why):
    if ON_WINDOWS:
        test.skipTest(f"needs Linux: {why}")


class program_on_path:
    """A folder holding `loan_balance`, for recipes that call it by name: the
    program itself, or a script that starts it under the emulator."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp()
        target = os.path.join(self.folder, "loan_balance")
        if EMULATOR:
            with open(target, "w") as script:
                quoted = " ".join(f"'{part}'" for part in command(PROGRAM))
                script.write(f'#!/bin/sh\nexec {quoted} "$@"\n')
            os.chmod(target, stat.S_IRWXU)
        else:
            os.symlink(PROGRAM, target)
        return self.folder

    def __exit__(self, *exc):
        shutil.rmtree(self.folder)


def main():
    names = sys.argv[1:]
    loader = unittest.defaultTestLoader
    module = sys.modules["__main__"]
    suite = loader.loadTestsFromNames(names, module) if names else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
