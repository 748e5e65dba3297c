#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Throughput of the filter against the straightforward build, in one run.

Usage: bench/throughput.py BUILD_DIR [--records N] [--runs N] [--levels | --sharding]

For each loan book (mixed terms, all 30 years, all 0 years) it runs the
baseline and the filter alternately (A B A B ...), checks that every run's
output is byte-identical to the baseline's, and prints records per second,
input MB/s, the median ratio and the peak resident memory of each. Then the
staged build (loan_balance_staged, the filter with a clock on each stage)
splits a run's time into parsing, computing, formatting, the system's reads
and writes and the loop's own glue. Then, when kernels_bench is built, the
cost of a record kernel by kernel, and the estimated limit: the system's
reads and writes of the staged run, plus each kernel at its own speed, with
the months stepped at the vector unit's peak.

The timed runs share one CPU (--cpu N, else the last one), so that the
alternation never puts one program on a busier CPU than the other.

--levels instead builds the program and kernels_bench for each vector
level this machine runs (LOAN_BALANCE_VECTOR_LEVEL, into BUILD_DIR/level-*),
and times them side by side in one run, each book's runs taking the
baseline and every level in turn: the ratio of each level, and the cost of
a record's reading and writing and of a month-step at each.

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
parser.add_argument("--levels", action="store_true")
parser.add_argument("--cpu", type=int, default=None, help="the one CPU the timed runs share (default: the last)")
options = parser.parse_args()
build = options.build
filter_binary = os.path.abspath(os.path.join(build, "loan_balance"))
baseline = os.path.join(build, "tests", "support", "baseline_filter")
portfolio = os.path.join(build, "tests", "support", "portfolio")
kernels = os.path.join(build, "bench", "kernels_bench")
staged = os.path.join(build, "bench", "loan_balance_staged")
STAGES = ("parse", "compute", "format", "input", "output", "loop")


def timed_run(command, stdin_path, output_path, shell=False):
    """Returns the seconds of one run; its output goes to a file.

    The program is spawned directly: a wrapper such as GNU time would add an
    exec of its own to every sample, milliseconds that are not the filter's.
    The output is a new file each time: ext4 writes back a file truncated and
    written again when it is closed, some 20 ms for a million lines, which is
    the file system's time, not the filter's."""
    if os.path.exists(output_path):
        os.unlink(output_path)
    argv = ["sh", "-c", command] if shell else [command]
    output_fd, silent_fd = (1, 2) if shell else (2, 1)
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, output_fd, output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, silent_fd, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, wait_status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    status = os.waitstatus_to_exitcode(wait_status)
    if status != 0:
        sys.exit(f"{command} exited with status {status} on {stdin_path}")
    return elapsed


def peak_memory(binary, stdin_path, folder):
    """The peak resident memory of one run, in KiB, from GNU time: a child of
    Python would count Python's own pages, which Linux keeps across exec."""
    peak = os.path.join(folder, "peak")
    with open(stdin_path, "rb") as stdin:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, binary], stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(peak) as text:
        return int(text.read().split()[-1])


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


def months_per_record(book):
    """The book's mean term in months; its records are one to a line."""
    months, records = 0, 0
    with open(book) as text:
        for line in text:
            fields = line.split()
            if len(fields) == 4 and line != "0 0 0 0\n":
                months += 12 * int(fields[2])
                records += 1
    return months / records


def stage_split(book, runs, folder):
    """Median nanoseconds of each stage over `runs` runs of the staged build."""
    samples = {name: [] for name in STAGES}
    for _ in range(runs):
        with open(book, "rb") as stdin, open(os.path.join(folder, "staged.out"), "wb") as out:
            report = subprocess.run([staged], stdin=stdin, stderr=out, stdout=subprocess.PIPE, check=True,
                                    text=True).stdout
        for line in report.splitlines():
            name, nanoseconds = line.split()
            samples[name].append(int(nanoseconds))
    return {name: statistics.median(values) for name, values in samples.items()}


def pin_to_one_cpu(chosen):
    """Keeps this script and every run it spawns on one CPU, and returns it.

    The baseline and the filter run alternately; left to the scheduler, they
    can alternate between CPUs too, and on a shared host one CPU can run a
    third slower than the other for minutes, a slowdown that then falls on
    one program only and moves the ratio as much."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cpu = chosen if chosen is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    return cpu


def books(records, runs):
    """Returns, for each book, the filter's and the baseline's median seconds,
    the stage split and the months per record."""
    cpu = pin_to_one_cpu(options.cpu)
    where = "" if cpu is None else f", all on CPU {cpu}"
    print(f"{records} records per book, {runs} runs each{where}, medians; baseline = straightforward build")
    print(f"{'book':8} {'program':9} {'records/s':>12} {'MB/s':>8} {'ratio':>7} {'peak RSS':>10}")
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for kind in ("mixed", "thirty", "zero"):
            book = make_book(folder, kind, records)
            megabytes = os.path.getsize(book) / 1e6
            expected = os.path.join(folder, kind + ".expected")
            got = os.path.join(folder, kind + ".got")
            times = {"baseline": [], "filter": []}
            peaks = {name: peak_memory(binary, book, folder)
                     for name, binary in (("baseline", baseline), ("filter", filter_binary))}
            for _ in range(runs):
                for name, binary, path in (("baseline", baseline, expected), ("filter", filter_binary, got)):
                    times[name].append(timed_run(binary, book, path))
                if not same_bytes(expected, got):
                    sys.exit(f"output differs from the baseline on {kind}")
            base_median = statistics.median(times["baseline"])
            for name in ("baseline", "filter"):
                median = statistics.median(times[name])
                print(f"{kind:8} {name:9} {records / median:12.0f} {megabytes / median:8.1f} "
                      f"{base_median / median:6.1f}x {peaks[name] / 1024:8.1f}MB")
            split = stage_split(book, runs, folder) if os.path.exists(staged) else None
            if split is not None and not same_bytes(expected, os.path.join(folder, "staged.out")):
                sys.exit(f"the staged build's output differs from the baseline on {kind}")
            results[kind] = {"filter": statistics.median(times["filter"]), "baseline": base_median,
                             "split": split, "months": months_per_record(book)}
    print("outputs byte-identical to the baseline in every run")
    return results


def print_split(results, records):
    if any(r["split"] is None for r in results.values()):
        print("\nloan_balance_staged is not built: no split by stage")
        return
    print(f"\nwhere a run's time goes (staged build, medians; ns per record)")
    print(f"{'book':8} " + " ".join(f"{name:>8}" for name in STAGES) + f" {'sum':>8} {'whole run':>10}")
    for kind, r in results.items():
        per_record = {name: r["split"][name] / records for name in STAGES}
        print(f"{kind:8} " + " ".join(f"{per_record[name]:8.1f}" for name in STAGES) +
              f" {sum(per_record.values()):8.1f} {r['filter'] * 1e9 / records:10.1f}")
    print("whole run: the filter's median wall time, process start and exit included")


def kernel_costs():
    """The cost of one record of a book, kernel by kernel, from kernels_bench;
    None when it is not built."""
    if not os.path.exists(kernels):
        print("kernels_bench is not built (Google Benchmark missing): no cost per kernel, no limit")
        return None
    run = subprocess.run([kernels, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, check=True)
    medians = {b["run_name"]: b for b in json.loads(run.stdout)["benchmarks"] if b.get("aggregate_name") == "median"}
    per_item = {name: b["per_item"] * 1e9 for name, b in medians.items() if "per_item" in b}
    steps = {name: b["month_steps"] / 1e9 for name, b in medians.items() if "month_steps" in b}
    print("\ncost of a record, kernel by kernel (kernels_bench medians; ns)")
    rows = [("read 3 integers", 3 * per_item["read_integers_with_reader"], 3 * per_item["read_integers_with_strtoll"]),
            ("read the rate", per_item["read_rates_with_reader"], per_item["read_rates_with_strtod"]),
            ("read a record", per_item["read_records_with_structural_pass"],
             3 * per_item["read_integers_with_strtoll"] + per_item["read_rates_with_strtod"]),
            ("write the balance", per_item["write_balances_with_writer"], per_item["write_balances_with_snprintf"]),
            ("step 1-40 years", per_item["step_in_lanes"], per_item["step_one_at_a_time"])]
    print(f"{'kernel':20} {'filter':>9} {'C library / one at a time':>27}")
    for name, ours, theirs in rows:
        print(f"{name:20} {ours:9.1f} {theirs:27.1f}")
    print(f"month-steps: lanes {steps['step_in_lanes']:.1f} G/s, the unit's peak "
          f"{steps['step_at_the_units_peak']:.1f} G/s "
          f"({100 * steps['step_in_lanes'] / steps['step_at_the_units_peak']:.0f}%)")
    return {"read": per_item["read_records_with_structural_pass"],
            "write": per_item["write_balances_with_writer"], "peak": steps["step_at_the_units_peak"]}


def print_limit(results, kernel, records):
    """The estimated limit: the run's own reads and writes of the system, and
    every kernel at its own speed, with the months at the unit's peak."""
    if kernel is None or any(r["split"] is None for r in results.values()):
        return
    print("\nestimated limit (ns per record): the system's reads and writes of the staged run, "
          "the record and balance kernels alone, the months at the unit's peak")
    print(f"{'book':8} {'i/o':>6} {'read':>6} {'write':>6} {'months':>7} {'limit':>7} {'limit x':>8} "
          f"{'filter x':>9} {'of limit':>9}")
    for kind, r in results.items():
        io = (r["split"]["input"] + r["split"]["output"]) / records
        months = r["months"] / kernel["peak"]
        limit = io + kernel["read"] + kernel["write"] + months
        baseline_ns = r["baseline"] * 1e9 / records
        filter_ns = r["filter"] * 1e9 / records
        print(f"{kind:8} {io:6.1f} {kernel['read']:6.1f} {kernel['write']:6.1f} {months:7.1f} {limit:7.1f} "
              f"{baseline_ns / limit:7.0f}x {baseline_ns / filter_ns:8.0f}x {100 * limit / filter_ns:8.0f}%")


def levels_here():
    """The vector levels this machine runs, widest first."""
    if os.uname().machine not in ("x86_64", "AMD64"):
        return ["generic"]
    with open("/proc/cpuinfo") as cpuinfo:
        flags = set(next((line for line in cpuinfo if line.startswith("flags")), "").split())
    return [level for level, flag in (("avx512", "avx512f"), ("avx2", "avx2"), ("sse2", "sse2"), ("generic", None))
            if flag is None or flag in flags]


def build_level(level):
    """The program and kernels_bench built for one level alone; their paths."""
    folder = os.path.join(build, f"level-{level}")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    subprocess.run(["cmake", "-S", source, "-B", folder, f"-DLOAN_BALANCE_VECTOR_LEVEL={level}",
                    "-DLOAN_BALANCE_PYTHON=OFF", "-DLOAN_BALANCE_POSTGRESQL=OFF"], check=True, capture_output=True)
    targets = ["loan_balance"] + (["kernels_bench"] if os.path.exists(kernels) else [])
    subprocess.run(["cmake", "--build", folder, "-j2", "--target", *targets], check=True, capture_output=True)
    return os.path.join(folder, "loan_balance"), os.path.join(folder, "bench", "kernels_bench")


def level_kernels(kernels_binary):
    """ns a record to read and to write, and a month-step's ns, at one level."""
    run = subprocess.run([kernels_binary, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2",
                          "--benchmark_filter=read_records_with_structural_pass|write_balances_with_writer|"
                          "step_in_lanes$"], capture_output=True, text=True, check=True)
    medians = {b["run_name"]: b for b in json.loads(run.stdout)["benchmarks"] if b.get("aggregate_name") == "median"}
    return (medians["read_records_with_structural_pass"]["per_item"] * 1e9,
            medians["write_balances_with_writer"]["per_item"] * 1e9,
            1e9 / medians["step_in_lanes"]["month_steps"])


def levels(records, runs):
    """Every level this machine runs, against one baseline, in one run."""
    names = levels_here()
    print(f"building the program for each level this machine runs: {', '.join(names)}")
    programs = {name: build_level(name) for name in names}
    cpu = pin_to_one_cpu(options.cpu)
    where = "" if cpu is None else f", all on CPU {cpu}"
    print(f"{records} records per book, {runs} runs each{where}, medians; baseline = straightforward build")
    print(f"{'book':8} {'program':9} {'records/s':>12} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as folder:
        for kind in ("mixed", "thirty", "zero"):
            book = make_book(folder, kind, records)
            expected = os.path.join(folder, kind + ".expected")
            got = os.path.join(folder, kind + ".got")
            times = {name: [] for name in ["baseline", *names]}
            for _ in range(runs):
                times["baseline"].append(timed_run(baseline, book, expected))
                for name in names:
                    times[name].append(timed_run(programs[name][0], book, got))
                    if not same_bytes(expected, got):
                        sys.exit(f"the {name} level's output differs from the baseline on {kind}")
            base_median = statistics.median(times["baseline"])
            for name in ["baseline", *names]:
                median = statistics.median(times[name])
                print(f"{kind:8} {name:9} {records / median:12.0f} {base_median / median:6.1f}x")
    print("outputs byte-identical to the baseline in every run")
    if not os.path.exists(kernels):
        return
    print("\ncost at each level (kernels_bench medians; ns): "
          "a record read, a balance written, a month stepped in lanes")
    print(f"{'level':9} {'read':>7} {'write':>7} {'month':>7}")
    for name in names:
        read, write, month = level_kernels(programs[name][1])
        print(f"{name:9} {read:7.1f} {write:7.1f} {month:7.3f}")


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
                times[name].append(timed_run(command, "/dev/null" if names_file else book, outputs[name],
                                             shell=True))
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
    elif options.levels:
        levels(options.records or 1_000_000, options.runs)
    else:
        count = options.records or 1_000_000
        results = books(count, options.runs)
        print_split(results, count)
        print_limit(results, kernel_costs(), count)
