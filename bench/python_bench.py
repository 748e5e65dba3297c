#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What a Python user's loan book costs each way, in one run on one book.

Usage: /usr/bin/python3 bench/python_bench.py BUILD_DIR [--records N] [--runs N]

On one book of N mixed loans (1 to 40 years, rates 0 to 15 % with three
decimals; a million by default) it times, medians of --runs:
  - the module, loan_balance.balances, on the whole book;
  - the C++ batch API (balances_of_records) on the whole book, from
    BUILD_DIR/bench/batch_api_bench;
  - numpy with the loans sorted by term, stepping a shrinking prefix;
  - numpy with a mask per month, as a boolean index and with np.where, on
    the whole book (--masked-records N for a slice: their rate per record
    falls as the book outgrows the caches);
  - a plain Python loop over the months, on a slice (--loop-records);
and prints records per second, the module's ratio to each, and whether each
way's balances are byte-identical to the module's on the records it did.
Then, on the same book as text, loan_balance.read_book against pandas'
read_csv, with whether each read every value back exactly; and balances()
of a book of --thread-records, and read_book() of as many in chunks, on a
worker thread, alone and beside a busy Python thread, which a call off the
main thread must not slow by waiting for the GIL.
The loop costs the same per record whatever the book's size, so its slice
gives its rate. BUILD_DIR/python must hold the built module.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--records", type=int, default=1_000_000)
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--masked-records", type=int, default=None)
parser.add_argument("--loop-records", type=int, default=2_000)
parser.add_argument("--thread-records", type=int, default=8_000_000)
args = parser.parse_args()
sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
import loan_balance  # noqa: E402  (from the build named above)


def make_book(n):
    rng = np.random.default_rng(2026)
    principal = rng.integers(10_000, 1_000_000, n)
    payment = rng.integers(0, 10_000, n)
    years = rng.integers(1, 41, n)
    rate = np.round(rng.uniform(0, 15, n), 3)
    return principal, payment, years, rate


def sorted_prefix(principal, payment, years, rate):
    """numpy, loans sorted by term, longest first: each month steps the prefix still running."""
    order = np.argsort(-years, kind="stable")
    balance = principal[order].astype(np.float64)
    factor = (rate[order] + 1200.0) / 1200.0
    pay = payment[order].astype(np.float64)
    months = years[order] * 12
    running = len(months)
    for month in range(int(months.max(initial=0))):
        while running > 0 and months[running - 1] <= month:
            running -= 1
        head = balance[:running]
        np.multiply(head, factor[:running], out=head)
        np.subtract(head, pay[:running], out=head)
    result = np.empty_like(balance)
    result[order] = balance
    return result


def masked(principal, payment, years, rate):
    """numpy as a user first writes it: each month, the loans still running
    picked out by a boolean mask and stepped."""
    balance = principal.astype(np.float64)
    factor = (rate + 1200.0) / 1200.0
    pay = payment.astype(np.float64)
    months = years * 12
    for month in range(int(months.max(initial=0))):
        running = months > month
        balance[running] = balance[running] * factor[running] - pay[running]
    return balance


def masked_where(principal, payment, years, rate):
    """The same with np.where: every loan stepped each month, the mask keeping
    those whose term is over."""
    balance = principal.astype(np.float64)
    factor = (rate + 1200.0) / 1200.0
    pay = payment.astype(np.float64)
    months = years * 12
    for month in range(int(months.max(initial=0))):
        stepped = balance * factor
        stepped = stepped - pay
        balance = np.where(months > month, stepped, balance)
    return balance


def python_loop(principal, payment, years, rate):
    results = []
    for p, pay, y, r in zip(principal.tolist(), payment.tolist(), years.tolist(), rate.tolist()):
        factor = (r + 1200.0) / 1200.0
        balance = float(p)
        for _ in range(y * 12):
            balance = balance * factor
            balance = balance - pay
        results.append(balance)
    return np.array(results)


def timed(function, *book):
    seconds, result = [], None
    for _ in range(args.runs):
        start = time.perf_counter()
        result = function(*book)
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds), result


def batch_api(book, folder):
    records = np.empty(len(book[0]), dtype=[("p", "i8"), ("pay", "i8"), ("y", "i8"), ("r", "f8")])
    records["p"], records["pay"], records["y"], records["r"] = book
    book_path, out_path = os.path.join(folder, "book.bin"), os.path.join(folder, "balances.bin")
    records.tofile(book_path)
    program = os.path.join(args.build, "bench", "batch_api_bench")
    seconds = float(subprocess.run([program, book_path, str(args.runs), out_path], check=True,
                                   capture_output=True, text=True).stdout)
    return seconds, np.fromfile(out_path, dtype=np.float64)


def book_as_text(book):
    return "".join(f"{a} {b} {c} {d!r}\n" for a, b, c, d in zip(*(column.tolist() for column in book))).encode()


def read_text(book):
    """read_book beside pandas' reader on the book written as text, each
    checked against the book: the integers exactly, the rates to the bit."""
    import io
    import pandas as pd
    text = book_as_text(book)
    n = len(book[0])
    ways = [("loan_balance.read_book", lambda: tuple(loan_balance.read_book(text))),
            ('pandas.read_csv(sep=" ", header=None)',
             lambda: tuple(column.to_numpy() for _, column in pd.read_csv(io.BytesIO(text), sep=" ",
                                                                          header=None).items()))]
    print(f"\nthe same book as text, {len(text) / 1e6:.1f} MB; pandas {pd.__version__}")
    rates = []
    for name, way in ways:
        seconds, columns = timed(way)
        exact = all(np.asarray(got).tobytes() == want.tobytes() for got, want in zip(columns, book))
        rates.append(n / seconds)
        print(f"{name:52} {n / seconds:12.4g} records/s  {'exact' if exact else 'NOT exact'}")
    print(f"read_book reads {rates[0] / rates[1]:.2f}x as fast as pandas")


def on_a_worker(work, busy):
    """How long work() takes on a worker thread, median of --runs, alone or
    while this (the main) thread runs a Python loop."""
    import threading
    seconds = []
    for _ in range(args.runs):
        done = threading.Event()
        took = []

        def timed_work():
            start = time.perf_counter()
            work()
            took.append(time.perf_counter() - start)
            done.set()

        worker = threading.Thread(target=timed_work)
        worker.start()
        spins = 0
        while busy and not done.is_set():
            spins += 1
        worker.join()
        seconds.append(took[0])
    return statistics.median(seconds)


def beside_a_busy_thread():
    """balances() and a chunked read_book() on a worker thread, alone and
    beside a busy Python thread: a call off the main thread must not be
    slowed by waiting for the GIL."""
    book = make_book(args.thread_records)
    print(f"\non a worker thread, alone and beside a busy Python thread; {os.cpu_count()} CPUs")
    works = [(f"balances() of {args.thread_records} loans", lambda: loan_balance.balances(*book))]
    text = book_as_text(make_book(args.records)) * (args.thread_records // args.records)
    for chunk in (1_000, 10_000, 100_000):
        works.append((f"read_book() of {len(text) / 1e6:.0f} MB in chunks of {chunk}",
                      lambda chunk=chunk: sum(len(c.principal) for c in loan_balance.read_book(text, chunksize=chunk))))
    for name, work in works:
        alone, beside = on_a_worker(work, False), on_a_worker(work, True)
        print(f"{name:52} {alone:.3f} s alone, {beside:.3f} s beside: {beside / alone:.2f}x")


def main():
    n = args.records
    book = make_book(n)
    print(f"{n} loans, 1-40 years (mean {book[2].mean():.1f}), rates 0-15 %; medians of {args.runs}; "
          f"numpy {np.__version__}, Python {sys.version.split()[0]}")
    module_seconds, reference = timed(loan_balance.balances, *book)
    rows = [("loan_balance.balances (this module)", n, module_seconds, reference)]
    with tempfile.TemporaryDirectory() as folder:
        rows.append(("C++ batch API, balances_of_records", n, *batch_api(book, folder)))
    rows.append(("numpy, sorted by term, shrinking prefix", n, *timed(sorted_prefix, *book)))
    masked_n = min(n, args.masked_records or n)
    for name, way in (("numpy, mask per month, boolean index", masked), ("numpy, mask per month, np.where", masked_where)):
        rows.append((f"{name} ({masked_n})", masked_n, *timed(way, *(column[:masked_n] for column in book))))
    loop_n = min(n, args.loop_records)
    rows.append((f"plain Python month loop ({loop_n} loans)", loop_n,
                 *timed(python_loop, *(column[:loop_n] for column in book))))
    module_rate = n / module_seconds
    print(f"{'way':52} {'records/s':>12} {'module is':>10}  byte-identical")
    for name, count, seconds, result in rows:
        rate = count / seconds
        same = result.tobytes() == reference[:count].tobytes()
        print(f"{name:52} {rate:12.4g} {module_rate / rate:9.2f}x  {'yes' if same else 'NO'}")
    read_text(book)
    beside_a_busy_thread()


if __name__ == "__main__":
    main()
