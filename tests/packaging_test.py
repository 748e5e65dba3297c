#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How users meet the program: install, find_package, pkg-config, the library's
names, the man page, a lintian-clean .deb, and sharding on one machine and over ssh."""
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ctest_entry import BUILD, EMULATOR, PROGRAM, SOURCE, command, main, program_on_path

CXX = os.environ.get("CONSUMER_CXX", "c++")
CXX_FLAGS = os.environ.get("CONSUMER_CXX_FLAGS", "")
TOOLCHAIN = os.environ.get("CONSUMER_TOOLCHAIN", "")
NM = os.environ.get("CONSUMER_NM", "nm")
PORTFOLIO = os.environ.get("PORTFOLIO")


def check_run(*args, **kw):
    result = subprocess.run(list(args), capture_output=True, **kw)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(args)} exited with {result.returncode}:\n"
                             + result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))
    return result


def example_output():
    with open(os.path.join(SOURCE, "examples", "loans.expected"), "rb") as expected:
        return expected.read()


def run_on_example(binary):
    with open(os.path.join(SOURCE, "examples", "loans.txt"), "rb") as book:
        return subprocess.run(command(binary), stdin=book, capture_output=True, timeout=60)


def install_into(prefix):
    check_run("cmake", "--install", BUILD, "--prefix", prefix)


def book_without_terminator(records):
    book = check_run(*command(PORTFOLIO, str(records), "mixed", "17")).stdout
    return book[:book.rindex(b"0 0 0 0\n")]  # shards bring their own terminator


# The README's recipe: each shard gets its terminator, results come back on stdout.
SHARD = "'{ cat; echo 0 0 0 0; } | loan_balance 2>&1'"


def single_run(book, path):
    env = dict(os.environ, PATH=path + os.pathsep + os.environ["PATH"])
    return subprocess.run(["sh", "-c", SHARD.strip("'")], input=book, capture_output=True,
                          env=env, check=True).stdout


def app_output(app):
    return check_run(*command(app)).stdout


# What the consumer program prints: each balance of its batch as text and as
# bits (as balance_after_term gives them alone, which it checks), then whether
# 5 -5 0 0 ends a run.
CONSUMER_OUTPUT = (b"-451.504 0xc07c3811637db009\n10466 0x40c471042a6e51ee\n"
                   b"-228481 0xc10be4088f865b1e\n7 0x401c000000000000\nends\n")

# What the consumer's shared library makes of a book of two records, read
# from text: -20 + 112.68250301319698.
SHARED_CONSUMER_OUTPUT = b"92.6825\n"


def configure_consumer(folder, *definitions):
    """Configures the consumer project as this build compiles: a sanitized
    library needs a sanitized program around it, a cross build a cross compiler."""
    consumer = os.path.join(folder, "consumer")
    configure = ["cmake", "-S", os.path.join(SOURCE, "tests", "consumer"), "-B", consumer,
                 f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_CXX_FLAGS={CXX_FLAGS}", *definitions]
    if TOOLCHAIN:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}")
    check_run(*configure)
    check_run("cmake", "--build", consumer, "-j2")
    return consumer


class Install(unittest.TestCase):
    def test_installed_tree_runs_and_serves_a_cmake_consumer(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            install_into(prefix)
            for path in ("bin/loan_balance", "include/loan_balance.h",
                         "share/doc/loan-balance/copyright"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            result = run_on_example(os.path.join(prefix, "bin", "loan_balance"))
            self.assertEqual((result.returncode, result.stderr), (0, example_output()))

            # A cross build's toolchain confines searches to the target's
            # root, hence the package folder named outright.
            [package] = [root for root, _, files in os.walk(prefix) if "loan_balance-config.cmake" in files]
            # The exported target asks for the header's standard and imposes no flags.
            with open(os.path.join(package, "loan_balance-targets.cmake")) as targets:
                exported = targets.read()
            self.assertIn("cxx_std_17", exported)
            self.assertNotIn("INTERFACE_COMPILE_OPTIONS", exported)
            consumer = configure_consumer(folder, f"-Dloan_balance_DIR={package}")
            self.assertEqual(app_output(os.path.join(consumer, "app")), CONSUMER_OUTPUT)
            self.assertEqual(app_output(os.path.join(consumer, "shared_app")), SHARED_CONSUMER_OUTPUT)


class Subdirectory(unittest.TestCase):
    def test_added_from_source_gives_the_library_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            consumer = configure_consumer(folder, f"-DLOAN_BALANCE_SOURCE={SOURCE}")
            self.assertEqual(app_output(os.path.join(consumer, "app")), CONSUMER_OUTPUT)
            self.assertEqual(app_output(os.path.join(consumer, "shared_app")), SHARED_CONSUMER_OUTPUT)
            # No tests, benchmarks or program of this project come along.
            built = {name for _, _, files in os.walk(os.path.join(consumer, "loan_balance")) for name in files}
            self.assertFalse({"loan_balance", "unit_tests", "long_terms_bench"} & built, built)


class PkgConfig(unittest.TestCase):
    def test_plain_compiler_with_pkg_config_flags(self):
        if shutil.which("pkg-config") is None:
            self.skipTest("pkg-config is not installed")
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            install_into(prefix)
            [pc_dir] = [root for root, _, files in os.walk(prefix) if "loan_balance.pc" in files]
            env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
            flags = check_run("pkg-config", "--cflags", "--libs", "loan_balance", env=env).stdout.decode()
            self.assertNotIn("-ffp-contract", flags)  # the library's rounding is its own business
            app = os.path.join(folder, "app")
            check_run(CXX, "-std=c++17", *shlex.split(CXX_FLAGS),
                      os.path.join(SOURCE, "tests", "consumer", "main.cpp"), "-o", app, *shlex.split(flags))
            self.assertEqual(app_output(app), CONSUMER_OUTPUT)


class LibraryNames(unittest.TestCase):
    def test_every_external_name_is_in_the_namespace(self):
        with tempfile.TemporaryDirectory() as folder:
            install_into(folder)
            [archive] = [os.path.join(root, name) for root, _, files in os.walk(folder)
                         for name in files if name.endswith(".a")]
            # Mangled names say their namespace up front; demangled ones put a
            # template instance's return type first.
            symbols = check_run(NM, "--defined-only", "--extern-only", archive).stdout.decode()
            names = [line.split(" ", 2)[2] for line in symbols.splitlines()
                     if re.match(r"^[0-9a-f]+ [A-Za-z] ", line)]
            # loan_balance::format_balance(double, char*)
            self.assertIn("_ZN12loan_balance14format_balanceEdPc", names)
            # Vague linkage (inline variables, template instances) may also
            # define names in the C++ runtime's own namespaces, and a
            # sanitizer build adds markers of its own for our names. Vtables,
            # type information and guard variables carry a prefix of their own, and
            # a function's local statics are named inside it (Z). Position-
            # independent code brings the compiler's own thunks on 32-bit x86,
            # and a word that points at the C++ runtime's exception personality.
            foreign = [name for name in names
                       if not re.match(r"(__odr_asan\.)?_Z(T[VISHW]|GV)?Z?N?[rVK]*(12loan_balance|St|9__gnu_cxx)", name)
                       and not name.startswith("__x86.get_pc_thunk.") and name != "DW.ref.__gxx_personality_v0"]
            self.assertEqual(foreign, [])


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
    """The package is made as a distribution would make it: a build of its own,
    configured for /usr, in Release mode."""

    def test_package_is_lintian_clean_and_runs_from_a_scratch_root(self):
        for tool in ("dpkg-deb", "lintian", "gzip"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        with tempfile.TemporaryDirectory() as folder:
            build = os.path.join(folder, "build")
            configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                         "-DCMAKE_INSTALL_PREFIX=/usr", f"-DCMAKE_CXX_COMPILER={CXX}",
                         "-DLOAN_BALANCE_TESTS=OFF", "-DLOAN_BALANCE_BENCHMARKS=OFF"]
            if TOOLCHAIN:
                configure.append(f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}")
            check_run(*configure)
            check_run("cmake", "--build", build, "-j2")
            check_run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                      "-B", folder)
            debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            deb = os.path.join(folder, debs[0])

            fields = dict(line.split(": ", 1) for line in
                          check_run("dpkg-deb", "--field", deb).stdout.decode().splitlines()
                          if ": " in line and not line.startswith(" "))
            self.assertEqual((fields.get("Package"), fields.get("Version")), ("loan-balance", "1.0.0"))
            if not EMULATOR:
                arch = check_run("dpkg", "--print-architecture").stdout.decode().strip()
                self.assertEqual(fields.get("Architecture"), arch)
            self.assertIn("libc6", fields.get("Depends", ""))
            # Each shared library loaded adds to every start: the C library alone.
            self.assertNotRegex(fields.get("Depends", ""), r"libstdc\+\+|libgcc")

            lintian = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                                     capture_output=True, text=True)
            tags = [line for line in lintian.stdout.splitlines() if re.match(r"^[EW]: ", line)]
            self.assertEqual((lintian.returncode, tags), (0, []), lintian.stdout + lintian.stderr)

            root = os.path.join(folder, "root")
            check_run("dpkg-deb", "-x", deb, root)
            files = check_run("dpkg-deb", "-c", deb).stdout.decode()
            self.assertRegex(files, r"\./usr/lib/[a-z0-9_]+-linux-[a-z0-9_]+/libloan_balance\.a")
            self.assertIn("./usr/share/man/man1/loan_balance.1.gz", files)
            result = run_on_example(os.path.join(root, "usr", "bin", "loan_balance"))
            self.assertEqual((result.returncode, result.stderr), (0, example_output()))


class Sharding(unittest.TestCase):
    def test_gnu_parallel_pipe_recipe_matches_a_single_run(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed")
        book = book_without_terminator(200000)
        with program_on_path() as path:
            single = single_run(book, path)
            self.assertEqual(single.count(b"\n"), 200000)
            env = dict(os.environ, PATH=path + os.pathsep + os.environ["PATH"])
            # The documented block size, and a small one that makes many shards.
            for block in ("16M", "256k"):
                sharded = subprocess.run(
                    ["sh", "-c", f"parallel --will-cite --pipe -k --block {block} {SHARD}"],
                    input=book, capture_output=True, env=env, check=True)
                self.assertEqual(sharded.stdout, single, block)


def free_port():
    for _ in range(50):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        try:
            with socket.socket() as other:
                other.bind(("127.0.0.2", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no port free on both loopback addresses")


class SshSharding(unittest.TestCase):
    """The multi-host recipe for real: parallel -S against two logins served
    by an sshd of the test's own on 127.0.0.1 and 127.0.0.2."""

    def test_parallel_over_ssh_matches_a_single_run(self):
        for tool in ("parallel", "ssh", "ssh-keygen", "/usr/sbin/sshd"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed (Debian: parallel, openssh-client, openssh-server)")
        book = book_without_terminator(200000)
        with tempfile.TemporaryDirectory() as folder, program_on_path() as path:
            single = single_run(book, path)
            ssh_config, sshd, log = self.start_sshd(folder, path)
            try:
                hosts = "1/127.0.0.1,1/127.0.0.2"
                env = dict(os.environ, PATH=path + os.pathsep + os.environ["PATH"])
                sharded = subprocess.run(
                    ["sh", "-c", f"parallel --will-cite --pipe -k --block 256k "
                                 f"--ssh 'ssh -F {ssh_config}' -S {hosts} {SHARD}"],
                    input=book, capture_output=True, env=env, timeout=600)
            finally:
                sshd.terminate()
                sshd.wait(timeout=30)
            with open(log) as text:
                sshd_log = text.read()
        sessions = re.findall(r"Accepted publickey for \S+ from 127\.0\.0\.\d+ port", sshd_log)
        addresses = re.findall(r"Connection from 127\.0\.0\.\d+ port \d+ on (127\.0\.0\.\d+) port", sshd_log)
        self.assertEqual(sharded.returncode, 0, sharded.stderr.decode())
        self.assertEqual(sharded.stdout, single)
        # Every shard went through a login, and both hosts took some.
        self.assertGreaterEqual(len(sessions), len(book) // (256 * 1024))
        self.assertEqual(set(addresses), {"127.0.0.1", "127.0.0.2"})

    @staticmethod
    def start_sshd(folder, path):
        """Keys, configs and a foreground sshd on both loopback addresses."""
        def key(name):
            check_run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(folder, name))
            return os.path.join(folder, name)
        host_key, client_key = key("host_key"), key("client_key")
        port = free_port()
        authorized = os.path.join(folder, "authorized_keys")
        shutil.copy(client_key + ".pub", authorized)
        with open(host_key + ".pub") as public:
            host_public = " ".join(public.read().split()[:2])
        known_hosts = os.path.join(folder, "known_hosts")
        with open(known_hosts, "w") as known:
            known.write(f"[127.0.0.1]:{port},[127.0.0.2]:{port} {host_public}\n")
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation
        sshd_config = os.path.join(folder, "sshd_config")
        with open(sshd_config, "w") as config:
            config.write(f"""Port {port}
ListenAddress 127.0.0.1
ListenAddress 127.0.0.2
HostKey {host_key}
PidFile {folder}/sshd.pid
AuthorizedKeysFile {authorized}
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
MaxStartups 100
LogLevel VERBOSE
SetEnv PATH={path}:/usr/local/bin:/usr/bin:/bin
""")
        ssh_config = os.path.join(folder, "ssh_config")
        with open(ssh_config, "w") as config:
            config.write(f"""Host 127.0.0.1 127.0.0.2
  Port {port}
  IdentityFile {client_key}
  IdentitiesOnly yes
  UserKnownHostsFile {known_hosts}
  StrictHostKeyChecking yes
  BatchMode yes
""")
        log = os.path.join(folder, "sshd.log")
        sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", sshd_config, "-E", log])
        deadline = time.monotonic() + 20
        while True:  # ready when both addresses accept connections
            try:
                for address in ("127.0.0.1", "127.0.0.2"):
                    socket.create_connection((address, port), timeout=1).close()
                break
            except OSError:
                if sshd.poll() is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        return ssh_config, sshd, log


if __name__ == "__main__":
    main()
