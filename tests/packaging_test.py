#!/usr/bin/env python3
"""How users meet the program: install, find_package, man, .deb, sharding.

Usage: packaging_test.py SOURCE_DIR BUILD_DIR [unittest arguments]"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1))
BUILD = os.path.abspath(sys.argv.pop(1))
BINARY = os.path.join(BUILD, "loan_balance")


def check_run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw)


def example_output():
    with open(os.path.join(SOURCE, "examples", "loans.expected"), "rb") as expected:
        return expected.read()


def run_on_example(binary):
    with open(os.path.join(SOURCE, "examples", "loans.txt"), "rb") as book:
        return subprocess.run([binary], stdin=book, capture_output=True, timeout=30)


class Install(unittest.TestCase):
    def test_consumer_builds_against_an_installed_prefix(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            check_run("cmake", "--install", BUILD, "--prefix", prefix)
            for path in ("bin/loan_balance", "include/loan_balance.h",
                         "share/man/man1/loan_balance.1"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            result = run_on_example(os.path.join(prefix, "bin", "loan_balance"))
            self.assertEqual((result.returncode, result.stderr), (0, example_output()))

            consumer = os.path.join(folder, "consumer")
            # The consumer builds as this build does: a sanitized library needs
            # a sanitized program around it.
            check_run("cmake", "-S", os.path.join(SOURCE, "tests", "consumer"), "-B", consumer,
                      f"-DCMAKE_PREFIX_PATH={prefix}",
                      f"-DCMAKE_CXX_COMPILER={os.environ.get('CONSUMER_CXX', 'c++')}",
                      f"-DCMAKE_CXX_FLAGS={os.environ.get('CONSUMER_CXX_FLAGS', '')}")
            check_run("cmake", "--build", consumer)
            app = check_run(os.path.join(consumer, "app"))
            self.assertEqual(app.stdout, b"-451.504 1\n")


class ManPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        page = os.path.join(SOURCE, "man", "loan_balance.1")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode(), "")
        text = result.stdout.decode()
        for heading in ("SYNOPSIS", "INPUT", "NUMBER FORMATS", "EXIT STATUS", "EXAMPLES", "EXACTNESS"):
            self.assertIn(heading, text)


class DebianPackage(unittest.TestCase):
    def test_package_installs_into_a_scratch_root_and_runs(self):
        if shutil.which("dpkg-deb") is None:
            self.skipTest("dpkg-deb is not installed")
        with tempfile.TemporaryDirectory() as folder:
            check_run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                      "-B", folder)
            debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            deb = os.path.join(folder, debs[0])
            fields = {}
            for line in check_run("dpkg-deb", "--field", deb).stdout.decode().splitlines():
                if ": " in line and not line.startswith(" "):
                    key, value = line.split(": ", 1)
                    fields[key] = value
            arch = check_run("dpkg", "--print-architecture").stdout.decode().strip()
            self.assertEqual(fields.get("Package"), "loan-balance")
            self.assertEqual(fields.get("Version"), "1.0.0")
            self.assertEqual(fields.get("Architecture"), arch)
            self.assertEqual(fields.get("Section"), "utils")
            self.assertIn("libc6", fields.get("Depends", ""))
            self.assertTrue(fields.get("Maintainer"))
            self.assertTrue(fields.get("Description"))

            root = os.path.join(folder, "root")
            check_run("dpkg-deb", "-x", deb, root)
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/man/man1/loan_balance.1")))
            result = run_on_example(os.path.join(root, "usr", "bin", "loan_balance"))
            self.assertEqual((result.returncode, result.stderr), (0, example_output()))


class Sharding(unittest.TestCase):
    def test_gnu_parallel_recipe_matches_a_single_run(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed")
        portfolio = os.path.join(BUILD, "bench", "portfolio")
        book = check_run(portfolio, "200000", "mixed", "17").stdout
        book = book[:book.rindex(b"0 0 0 0\n")]  # shards bring their own terminator
        single = subprocess.run(["sh", "-c", '{ cat; echo 0 0 0 0; } | loan_balance 2>&1'],
                                input=book, capture_output=True, env=self.env(), check=True)
        self.assertEqual(single.stdout.count(b"\n"), 200000)
        # The documented block size, and a small one that makes many shards.
        for block in ("16M", "256k"):
            sharded = subprocess.run(
                ["sh", "-c", f"parallel --will-cite --pipe -k --block {block} "
                             "'{ cat; echo 0 0 0 0; } | loan_balance 2>&1'"],
                input=book, capture_output=True, env=self.env(), check=True)
            self.assertEqual(sharded.stdout, single.stdout, block)

    @staticmethod
    def env():
        return dict(os.environ, PATH=BUILD + os.pathsep + os.environ["PATH"])


if __name__ == "__main__":
    unittest.main()
