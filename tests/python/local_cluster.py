# SPDX-License-Identifier: Apache-2.0
"""A Dask cluster of separate processes on 127.0.0.1, as on real machines:
`dask scheduler` and `dask worker` started as programs, one thread each,
no nanny to bring a lost worker back, and every process stopped at the end.
Shared by the cluster test and the cluster benchmark."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def dask_command():
    """The dask program of the interpreter running this, or None."""
    here = os.path.join(os.path.dirname(sys.executable), "dask")
    return here if os.access(here, os.X_OK) else shutil.which("dask")


class LocalCluster:
    def __init__(self, workers=2, module_dir=None, start_timeout=60):
        self.folder = tempfile.mkdtemp(prefix="loan-balance-dask-")
        self.scheduler_file = os.path.join(self.folder, "scheduler.json")
        self.processes = []
        self.workers = {}  # address -> process
        env = dict(os.environ)
        # The workers import the module, and this file for its tasks.
        path = [module_dir] if module_dir else []
        env["PYTHONPATH"] = os.pathsep.join(path + [os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH", "")])
        self.env = env
        self.deadline = time.monotonic() + start_timeout
        try:
            self._start(workers)
        except BaseException:
            self.stop()
            raise

    def _spawn(self, name, *args):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        process = subprocess.Popen([dask_command(), *args], stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                   start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def _start(self, workers):
        # Should whoever started them die before it stops them, the scheduler
        # ends once idle and the workers once it is gone.
        self._spawn("scheduler", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", self.scheduler_file, "--idle-timeout", "120s")
        while not os.path.exists(self.scheduler_file):
            self._check_alive()
        time.sleep(0.1)  # the file is written whole, but give it a moment to be closed
        with open(self.scheduler_file) as description:
            self.address = json.load(description)["address"]
        for i in range(workers):
            self._spawn(f"worker{i}", "worker", self.address, "--host", "127.0.0.1", "--nthreads", "1",
                        "--no-nanny", "--no-dashboard", "--name", f"worker{i}", "--memory-limit", "0",
                        "--death-timeout", "60s")

    def _check_alive(self):
        for process in self.processes:
            if process.poll() is not None:
                raise RuntimeError(f"a dask process ended at start: {self.logs()}")
        if time.monotonic() > self.deadline:
            raise TimeoutError(f"the cluster did not start in time: {self.logs()}")
        time.sleep(0.05)

    def client(self):
        """A client once every worker has joined; the workers' processes by address."""
        from distributed import Client
        client = Client(self.address, timeout=30)
        client.wait_for_workers(len(self.processes) - 1, timeout=max(1, self.deadline - time.monotonic()))
        by_name = {info["name"]: address for address, info in client.scheduler_info()["workers"].items()}
        for i, process in enumerate(self.processes[1:]):
            self.workers[by_name[f"worker{i}"]] = process
        return client

    def kill_worker(self, address):
        os.killpg(self.workers[address].pid, signal.SIGKILL)
        self.workers[address].wait(timeout=30)

    def logs(self):
        text = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".log"):
                with open(os.path.join(self.folder, name), errors="replace") as log:
                    text.append(f"--- {name}\n{log.read()[-2000:]}")
        return "\n".join(text)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# Tasks, importable by the workers, which have this folder on their path.

def partition_balances(frame):
    """A partition's balances and the worker that computed them."""
    import loan_balance
    from distributed import get_worker
    balances = loan_balance.balances(frame.principal, frame.payment, frame.years, frame.rate)
    return get_worker().address, balances


def filter_partition(program, text):
    """The program itself on a partition of one-line records, with the
    terminating record added, as a pipe would run it: its result lines."""
    result = subprocess.run([program], input=text + b"0 0 0 0\n", capture_output=True, check=True)
    return result.stderr


def balances_of_file(path):
    """A file of whole records, read by the worker exactly as the program reads it."""
    import loan_balance
    with open(path, "rb") as text:
        return loan_balance.balances(*loan_balance.read_book(text))
