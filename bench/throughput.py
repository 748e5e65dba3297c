#!/usr/bin/env python3
"""Throughput of the filter against the straightforward build, in one run.

Usage: bench/throughput.py BUILD_DIR [RECORDS] [RUNS]

For each loan book (mixed terms, all 30 years, all 0 years) it runs the
baseline and the filter alternately (A B A B ...), checks that every run's
output is byte-identical to the baseline's, and prints records per second,
input MB/s, the median ratio and the peak resident memory of each.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
records = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
filter_binary = os.path.join(build, "loan_balance")
baseline = os.path.join(build, "tests", "support", "baseline_filter")
portfolio = os.path.join(build, "tests", "support", "portfolio")


def timed_run(binary, book, output_path, peak_path):
    """Returns (seconds, peak RSS in KiB) of one run; output goes to a file.

    GNU time reports the peak: a child forked from Python would count
    Python's own pages until its exec."""
    with open(book, "rb") as stdin, open(output_path, "wb") as stderr:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_path, binary],
                                stdin=stdin, stderr=stderr, stdout=subprocess.DEVNULL).returncode
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{binary} exited with status {status} on {book}")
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


def main():
    print(f"{records} records per book, {runs} runs each, medians; baseline = straightforward build")
    print(f"{'book':8} {'program':9} {'records/s':>12} {'MB/s':>8} {'ratio':>7} {'peak RSS':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for kind in ("mixed", "thirty", "zero"):
            book = os.path.join(folder, kind + ".txt")
            with open(book, "wb") as out:
                subprocess.run([portfolio, str(records), kind], stdout=out, check=True)
            megabytes = os.path.getsize(book) / 1e6
            expected = os.path.join(folder, kind + ".expected")
            got = os.path.join(folder, kind + ".got")
            times = {"baseline": [], "filter": []}
            peaks = {"baseline": 0, "filter": 0}
            for _ in range(runs):
                for name, binary, path in (("baseline", baseline, expected),
                                           ("filter", filter_binary, got)):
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


if __name__ == "__main__":
    main()
