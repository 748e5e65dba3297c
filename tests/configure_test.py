#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Configurations that must be refused: arithmetic that rounds twice."""
import os
import platform
import shutil
import subprocess
import tempfile
import unittest

from ctest_entry import EMULATOR, SOURCE, main

CXX = os.environ.get("CONSUMER_CXX", "c++")


class Configure(unittest.TestCase):
    def test_x87_arithmetic_is_refused_with_the_reason(self):
        if EMULATOR or platform.machine() not in ("x86_64", "i686", "i386"):
            self.skipTest("x87 arithmetic exists only on x86 hosts")
        if "clang" in os.path.basename(CXX):
            self.skipTest("clang does not offer x87 arithmetic on x86-64")
        with tempfile.TemporaryDirectory() as build:
            result = subprocess.run(["cmake", "-S", SOURCE, "-B", build, f"-DCMAKE_CXX_COMPILER={CXX}",
                                     "-DCMAKE_CXX_FLAGS=-mfpmath=387", "-DLOAN_BALANCE_TESTS=OFF",
                                     "-DLOAN_BALANCE_BENCHMARKS=OFF", "-DLOAN_BALANCE_INSTALL=OFF"],
                                    capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("excess precision", result.stdout + result.stderr)
        self.assertIn("-msse2 -mfpmath=sse", result.stdout + result.stderr)

    def test_the_source_refuses_x87_arithmetic_outside_cmake(self):
        if EMULATOR or platform.machine() not in ("x86_64", "i686", "i386"):
            self.skipTest("x87 arithmetic exists only on x86 hosts")
        if "clang" in os.path.basename(CXX) or shutil.which(CXX) is None:
            self.skipTest("needs GCC")
        result = subprocess.run([CXX, "-std=c++20", "-mfpmath=387", "-fsyntax-only",
                                 f"-I{SOURCE}/src", f"-I{SOURCE}/include", f"{SOURCE}/src/core/balance.cpp"],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("rounded once", result.stderr)


if __name__ == "__main__":
    main()
