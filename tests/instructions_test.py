#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""An x86-64 program runs on every x86-64: code beyond the baseline
instruction set (AVX, BMI and the like) appears only in the clones chosen at
run time, never in a function every machine calls."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ctest_entry import EMULATOR, PROGRAM, main

OBJDUMP = shutil.which("objdump")  # GNU's: llvm-objdump spells mnemonics with a size suffix
PROCESSOR = os.environ.get("LOAN_BALANCE_TARGET_PROCESSOR", "")
SYSTEM = os.environ.get("LOAN_BALANCE_TARGET_SYSTEM", "")
CXX = os.environ.get("CONSUMER_CXX", "c++")
CXX_FLAGS = os.environ.get("CONSUMER_CXX_FLAGS", "")

# VEX-encoded instructions all start with v. tzcnt is left out: an older
# machine runs its encoding as bsf, which gives the same index for a word that
# is not 0; lzcnt's runs as bsr, which does not.
BEYOND_BASELINE = re.compile(r"^(v[a-z0-9]+|andn|bextr|blsi|blsmsk|blsr|bzhi|lzcnt|mulx|pdep|pext|popcnt|rorx|"
                             r"sarx|shlx|shrx)$")
# The names GCC and clang give a clone for a newer machine, and the lanes'
# functions for a newer vector level, which are named for it.
CLONE = re.compile(r"\.(arch_x86[-_]64[-_]v\d|avx\w*|bmi\w*)(\.\d+)?$|\d+(avx2|avx512)_lanes\d")
LEVEL = os.environ.get("LOAN_BALANCE_VECTOR_LEVEL", "")


def beyond_baseline(binary):
    """Each function outside a clone that uses a newer instruction, with the first such one."""
    listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", binary], capture_output=True, text=True,
                             check=True).stdout
    found, function = {}, None
    for line in listing.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if start:
            function = None if CLONE.search(start.group(1)) else start.group(1)
            continue
        fields = line.split("\t")
        if function is None or len(fields) < 2 or not fields[1].split():
            continue
        mnemonic = fields[1].split()[0]
        if BEYOND_BASELINE.match(mnemonic) or "%ymm" in fields[1] or "%zmm" in fields[1]:
            found.setdefault(function, mnemonic)
    return found


class BaselineInstructions(unittest.TestCase):
    def setUp(self):
        if PROCESSOR not in ("x86_64", "AMD64") or SYSTEM != "Linux" or EMULATOR:
            self.skipTest(f"reads x86-64 Linux programs; this build is for {PROCESSOR} {SYSTEM}")
        if re.search(r"-m(arch|avx|bmi|fma|lzcnt)", CXX_FLAGS) or LEVEL in ("avx2", "avx512"):
            self.skipTest("built for a chosen machine")
        if not OBJDUMP:
            self.skipTest("needs GNU objdump (binutils)")

    def test_program_uses_newer_instructions_only_in_clones(self):
        self.assertEqual(beyond_baseline(PROGRAM), {})

    def test_code_built_for_a_newer_machine_is_found(self):
        with tempfile.TemporaryDirectory() as folder:
            source, binary = os.path.join(folder, "lowest.cpp"), os.path.join(folder, "lowest.o")
            with open(source, "w") as out:
                out.write("unsigned long clear_lowest(unsigned long x) { return x & (x - 1); }\n")
            subprocess.run([CXX, "-O2", "-mbmi", "-c", source, "-o", binary], check=True)
            self.assertEqual(beyond_baseline(binary), {"_Z12clear_lowestm": "blsr"})


if __name__ == "__main__":
    main()
