#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The test command's installer, with apt-get, dpkg-query, id and sudo played
by stand-ins: a failed install as root (or through sudo) fails the command,
and without either the missing packages are named and the rest runs on."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ctest_entry import SOURCE, main

SCRIPT = os.path.join(SOURCE, "tests", "install_needs.sh")

STAND_INS = {
    "id": 'echo "$FAKE_UID"',
    # Installed: the packages named in FAKE_INSTALLED, or all of them once apt-get has run well.
    "dpkg-query": 'package="${@: -1}"\n'
                  'if [ "$FAKE_INSTALLED" = all ] || [ -e "$FAKE_LOG.done" ] || '
                  '[[ " $FAKE_INSTALLED " == *" $package "* ]]; '
                  'then echo "install ok installed"; else echo "unknown ok not-installed"; exit 1; fi',
    "apt-get": 'echo "apt-get $*" >> "$FAKE_LOG"\n'
               'if [ "$1" = install ] && [ "$FAKE_APT" = ok ]; then touch "$FAKE_LOG.done"; fi\n'
               '[ "$FAKE_APT" = ok ] || [ "$1" = update ]',
    "sudo": '"$@"',
}


class InstallNeeds(unittest.TestCase):
    def run_script(self, uid, apt, installed="", sudo=False):
        with tempfile.TemporaryDirectory() as folder:
            shims = os.path.join(folder, "bin")
            os.mkdir(shims)
            for name, body in STAND_INS.items():
                if name == "sudo" and not sudo:
                    continue
                with open(os.path.join(shims, name), "w") as shim:
                    shim.write("#!/bin/bash\n" + body + "\n")
                os.chmod(os.path.join(shims, name), 0o755)
            for tool in ("grep", "env"):
                os.symlink(shutil.which(tool), os.path.join(shims, tool))
            log = os.path.join(folder, "apt.log")
            environment = {"PATH": shims, "FAKE_UID": str(uid), "FAKE_APT": apt, "FAKE_INSTALLED": installed,
                           "FAKE_LOG": log}
            result = subprocess.run(["/bin/bash", SCRIPT], env=environment, capture_output=True, text=True,
                                    timeout=60)
            calls = open(log).read().splitlines() if os.path.exists(log) else []
        return result, calls

    def test_what_each_machine_is_told(self):
        cases = [
            # uid, sudo, apt-get's result, installed: exit status, apt-get called, said on standard error
            (0, False, "fails", "", 1, True, "error: apt-get could not install"),
            (1000, True, "fails", "", 1, True, "error: apt-get could not install"),
            (0, False, "ok", "", 0, True, ""),
            (1000, False, "ok", "", 0, False, "not root and no sudo"),
            (1000, False, "ok", "all", 0, False, ""),
        ]
        for uid, sudo, apt, installed, status, called, said in cases:
            result, calls = self.run_script(uid, apt, installed, sudo)
            where = f"uid {uid}, sudo {sudo}, apt-get {apt}: {result.stderr}"
            self.assertEqual(result.returncode, status, where)
            self.assertEqual(any(call.startswith("apt-get install") for call in calls), called, where)
            self.assertIn(said, result.stderr, where)
        # Without root, the packages left missing are named, all but those already there.
        result, _ = self.run_script(1000, "ok", installed="python3 make")
        self.assertIn("postgresql-server-dev-all", result.stderr)
        self.assertNotIn(" make ", f" {result.stderr.split(':', 2)[-1]} ")


if __name__ == "__main__":
    main()
