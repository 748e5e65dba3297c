#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Throughput of the filter against the straightforward build, in one run.

Usage: bench/throughput.py BUILD_DIR [--records N] [--runs N] [--sharding]

For each loan book (mixed terms, all 30 years, all 0 years) it runs the
baseline and the filter alternately (A B A B ...), checks that every run's
output is byte-identical to the baseline's, and prints records per second,
input MB/s, the median ratio and the peak resident memory of each. Then, when
kernels_bench is built, the cost of a record kernel by kernel.

--sharding instead times one process against GNU parallel's --pipe and
--pipe-part recipes on one machine, on an 8-million-record book.
Every output goes to a file, so no reader sets the pace.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--records", type=int, default=None)
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--sharding", action="store_true")
options = parser.parse_args()
build = options.build
filter_binary = os.path.abspath(os.path.join(build, "loan_balance"))
baseline = os.path.join(build, "tests", "support", "baseline_filter")
portfolio = os.path.join(build, "tests", "support", "portfolio")
kernels = os.path.join(build, "bench", "kernels_bench")


def timed_run(command, stdin_path, output_path, peak_path, shell=False):
    """Returns (seconds, peak RSS in KiB) of one run; its output goes to a file.

    GNU time reports the peak: a child forked from Python would count
    Python's own pages until its exec."""
    wrapped = ["/usr/bin/time", "-f", "%M", "-o", peak_path]
    wrapped += ["sh", "-c", command] if shell else [command]
    with open(stdin_path, "rb") as stdin, open(output_path, "wb") as output:
        start = time.perf_counter()
        status = subprocess.run(wrapped, stdin=stdin, stdout=output if shell else subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL if shell else output).returncode
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{command} exited with status {status} on {stdin_path}")
    with open(peak_path) as peak:
        return elapsed, int(peak.read().split()[-1])


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            chunk_x, chunk_y = x.read(1 << 20), y.read(1 << 20)
            if chunk_x != chunk_y:
                return False
            if not chunk_x:
                return True


def make_book(folder, kind, records, terminated=True):
    book = os.path.join(folder, kind + ".txt")
    with open(book, "wb") as out:
        subprocess.run([portfolio, str(records), kind], stdout=out, check=True)
    if not terminated:  # shards bring their own terminator
        with open(book, "rb+") as f:
            f.seek(-len(b"0 0 0 0\n"), os.SEEK_END)
            f.truncate()
    return book


def books(records, runs):
    print(f"{records} records per book, {runs} runs each, medians; baseline = straightforward build")
    print(f"{'book':8} {'program':9} {'records/s':>12} {'MB/s':>8} {'ratio':>7} {'peak RSS':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for kind in ("mixed", "thirty", "zero"):
            book = make_book(folder, kind, records)
            megabytes = os.path.getsize(book) / 1e6
            expected = os.path.join(folder, kind + ".expected")
            got = os.path.join(folder, kind + ".got")
            times = {"baseline": [], "filter": []}
            peaks = {"baseline": 0, "filter": 0}
            for _ in range(runs):
                for name, binary, path in (("baseline", baseline, expected), ("filter", filter_binary, got)):
                    seconds, peak = timed_run(binary, book, path, os.path.join(folder, "peak"))
                    times[name].append(seconds)
                    peaks[name] = max(peaks[name], peak)
                if not same_bytes(expected, got):
                    sys.exit(f"output differs from the baseline on {kind}")
            base_median = statistics.median(times["baseline"])
            for name in ("baseline", "filter"):
                median = statistics.median(times[name])
                print(f"{kind:8} {name:9} {records / median:12.0f} {megabytes / median:8.1f} "
                      f"{base_median / median:6.1f}x {peaks[name] / 1024:8.1f}MB")
    print("outputs byte-identical to the baseline in every run")


def kernel_costs():
    """The cost of one record of a book, kernel by kernel, from kernels_bench."""
    if not os.path.exists(kernels):
        print("kernels_bench is not built (Google Benchmark missing): no cost per kernel")
        return
    run = subprocess.run([kernels, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, check=True)
    medians = {b["run_name"]: b for b in json.loads(run.stdout)["benchmarks"] if b.get("aggregate_name") == "median"}
    per_item = {name: b["per_item"] * 1e9 for name, b in medians.items() if "per_item" in b}
    steps = {name: b["month_steps"] / 1e9 for name, b in medians.items() if "month_steps" in b}
    print("\ncost of a record, kernel by kernel (kernels_bench medians; ns)")
    rows = [("read 3 integers", 3 * per_item["read_integers_with_reader"], 3 * per_item["read_integers_with_strtoll"]),
            ("read the rate", per_item["read_rates_with_reader"], per_item["read_rates_with_strtod"]),
            ("write the balance", per_item["write_balances_with_writer"], per_item["write_balances_with_snprintf"]),
            ("step 1-40 years", per_item["step_in_lanes"], per_item["step_one_at_a_time"])]
    print(f"{'kernel':20} {'filter':>9} {'C library / one at a time':>27}")
    for name, ours, theirs in rows:
        print(f"{name:20} {ours:9.1f} {theirs:27.1f}")
    print(f"month-steps: lanes {steps['step_in_lanes']:.1f} G/s, the unit's peak "
          f"{steps['step_at_the_units_peak']:.1f} G/s "
          f"({100 * steps['step_in_lanes'] / steps['step_at_the_units_peak']:.0f}%)")


SHARD = "'{ cat; echo 0 0 0 0; } | loan_balance 2>&1'"


def sharding(records, runs):
    if shutil.which("parallel") is None:
        sys.exit("GNU parallel is not installed")
    recipes = [
        ("one process", f"{{ cat; echo 0 0 0 0; }} | {filter_binary} 2>&1", False),
        ("parallel --pipe", f"parallel --will-cite --pipe -k --block 16M {SHARD}", False),
        ("parallel --pipe-part", f"parallel --will-cite --pipe-part -a BOOK -k --block 16M {SHARD}", True),
    ]
    print(f"{records} one-line records, {runs} runs each, medians, on {os.cpu_count()} cores")
    print(f"{'recipe':22} {'seconds':>8} {'records/s':>12} {'vs one process':>15}")
    with tempfile.TemporaryDirectory() as folder:
        book = make_book(folder, "mixed", records, terminated=False)
        env_path = os.path.join(folder, "bin")
        os.mkdir(env_path)
        os.symlink(filter_binary, os.path.join(env_path, "loan_balance"))
        os.environ["PATH"] = env_path + os.pathsep + os.environ["PATH"]
        times = {name: [] for name, _, _ in recipes}
        outputs = {name: os.path.join(folder, f"out{i}") for i, (name, _, _) in enumerate(recipes)}
        for _ in range(runs):
            for name, command, names_file in recipes:
                command = command.replace("BOOK", book)
                seconds, _ = timed_run(command, "/dev/null" if names_file else book, outputs[name],
                                       os.path.join(folder, "peak"), shell=True)
                times[name].append(seconds)
            for name in outputs:
                if not same_bytes(outputs[name], outputs["one process"]):
                    sys.exit(f"{name} gave other output than one process")
        single = statistics.median(times["one process"])
        for name, _, _ in recipes:
            median = statistics.median(times[name])
            print(f"{name:22} {median:8.2f} {records / median:12.0f} {median / single:14.2f}x")
    print("outputs byte-identical in every run")


if __name__ == "__main__":
    if options.sharding:
        sharding(options.records or 8_000_000, options.runs if options.runs != 5 else 3)
    else:
        books(options.records or 1_000_000, options.runs)
        kernel_costs()
