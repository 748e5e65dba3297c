# SPDX-License-Identifier: Apache-2.0
"""A PostgreSQL server of the test's own: initdb in a temporary folder as the
postgres user, a Unix socket in that folder and no TCP at all, and the
extension built with PGXS and installed where the server finds it. Shared
by the extension's test and its benchmark."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("LOAN_BALANCE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
EXTENSION_SOURCE = os.path.join(os.path.abspath(SOURCE), "postgresql")


def missing():
    """Why no server can be started here, or None."""
    if shutil.which("pg_config") is None:
        return "pg_config is not installed (Debian: postgresql-server-dev-all)"
    bindir = pg_config("--bindir")
    if not os.path.exists(os.path.join(bindir, "initdb")):
        return f"no PostgreSQL server in {bindir} (Debian: postgresql)"
    if not os.path.exists(os.path.join(pg_config("--includedir-server"), "postgres.h")):
        return "no server headers (Debian: postgresql-server-dev-all)"
    if os.geteuid() != 0:
        return "installing the extension where the server finds it needs root"
    try:
        pwd.getpwnam("postgres")
    except KeyError:
        return "there is no postgres user to run the server as"
    return None


def pg_config(flag):
    return subprocess.run(["pg_config", flag], capture_output=True, text=True, check=True).stdout.strip()


def make(build_dir, *targets, library=None, env=None, timeout=900):
    """The extension's Makefile, run as a user would from a folder of its own,
    linking `library` (a libloan_balance.a already built) where one is named."""
    os.makedirs(build_dir, exist_ok=True)
    command = ["make", "-s", "-C", build_dir, "-f", os.path.join(EXTENSION_SOURCE, "Makefile"),
               f"VPATH={EXTENSION_SOURCE}", "PG_CONFIG=pg_config", *targets]
    if library:
        command.append(f"LOAN_BALANCE_LIBRARY={library}")
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)


def build_and_install(build_dir, library=None):
    """make and make install."""
    for targets in ([f"-j{os.cpu_count() or 2}"], ["install"]):
        result = make(build_dir, *targets, library=library)
        if result.returncode != 0:
            raise RuntimeError(f"make {' '.join(targets)} failed:\n{result.stdout}\n{result.stderr}")


def extension_installed():
    return os.path.exists(os.path.join(pg_config("--sharedir"), "extension", "loan_balance.control"))


def uninstall(build_dir, library=None):
    make(build_dir, "uninstall", library=library, timeout=120)


class LocalPostgres:
    def __init__(self, settings=()):
        self.bindir = pg_config("--bindir")
        self.folder = tempfile.mkdtemp(prefix="loan-balance-pg-")
        postgres = pwd.getpwnam("postgres")
        os.chown(self.folder, postgres.pw_uid, postgres.pw_gid)
        self.data = os.path.join(self.folder, "data")
        self.port = str(50000 + os.getpid() % 10000)
        self.started = False
        self.watchdog = None
        try:
            self.as_postgres("initdb", "-D", self.data, "-U", "postgres", "-A", "trust", "--no-sync", "-E", "UTF8",
                             "--locale=C")
            options = f"-c listen_addresses='' -k {self.folder} -p {self.port} -c fsync=off"
            for setting in settings:
                options += f" -c {setting}"
            self.as_postgres("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "server.log"), "-o", options,
                             "-w", "-t", "60", "start")
            self.started = True
            self._watch()
        except BaseException:
            self.stop()
            raise

    def as_postgres(self, program, *args):
        command = ["runuser", "-u", "postgres", "--", os.path.join(self.bindir, program), *args]
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError(f"{program} failed: {result.stdout}{result.stderr}")
        return result

    def _watch(self):
        """Stops the server should the process that started it die first."""
        script = (f"while kill -0 {os.getpid()} 2>/dev/null; do sleep 1; done; "
                  f"runuser -u postgres -- {self.bindir}/pg_ctl -D {self.data} -m immediate stop; rm -rf {self.folder}")
        self.watchdog = subprocess.Popen(["sh", "-c", script], start_new_session=True, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    def psql_command(self, *args, stop_on_error=True):
        return ["psql", "-X", "-q", "-A", "-t", "-h", self.folder, "-p", self.port, "-U", "postgres",
                "-v", f"ON_ERROR_STOP={int(stop_on_error)}", *args]

    def sql(self, text, timeout=600):
        """Runs SQL in one session; its output, or RuntimeError with the server's message."""
        result = subprocess.run(self.psql_command(), input=text, capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        return result.stdout

    def start_session(self, text):
        """SQL run in a session of its own, in the background, going on past errors."""
        script = tempfile.NamedTemporaryFile("w", suffix=".sql", dir=self.folder, delete=False)
        with script:
            script.write(text)
        return subprocess.Popen(self.psql_command("-f", script.name, stop_on_error=False), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def client_environment(self):
        """The environment in which libpq's programs (pg_regress, psql) reach this server."""
        return dict(os.environ, PGHOST=self.folder, PGPORT=self.port, PGUSER="postgres")

    def log(self):
        try:
            with open(os.path.join(self.folder, "server.log"), errors="replace") as log:
                return log.read()[-3000:]
        except OSError:
            return ""

    def stop(self):
        if self.started:
            subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(self.bindir, "pg_ctl"), "-D", self.data,
                            "-m", "immediate", "-w", "stop"], capture_output=True, timeout=120)
            self.started = False
        if self.watchdog is not None:
            os.killpg(self.watchdog.pid, signal.SIGKILL)
            self.watchdog.wait()
            self.watchdog = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    print(missing() or "a server can be started here", file=sys.stderr)
