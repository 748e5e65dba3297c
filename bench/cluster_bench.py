#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A book through a 2-worker Dask cluster against one process, in one run.

Usage: /usr/bin/python3 bench/cluster_bench.py BUILD_DIR [--records N] [--partitions N] [--runs N]

Starts a scheduler and two workers (one thread each) as separate processes
on 127.0.0.1, as the cluster test does, and times, medians of --runs:
  - one process: loan_balance.balances over the whole book;
  - the cluster: the book sent from the client in --partitions partitions,
    each worker computing its partitions with loan_balance.balances, the
    balances gathered back in record order;
  - the same with the partitions already on the workers (scattered
    first, untimed), as when each worker reads its own files;
  - the cluster's cost per partition: many tasks of one record each;
and the bytes a record costs on the wire, out and back. Prints records/s,
the ratios, and checks that the cluster's balances are byte-identical to
one process's.
"""
import argparse
import os
import pickle
import statistics
import sys
import time

import numpy as np
import pandas as pd

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--records", type=int, default=2_000_000)
parser.add_argument("--partitions", type=int, default=16)
parser.add_argument("--runs", type=int, default=3)
args = parser.parse_args()
MODULE_DIR = os.path.join(os.path.abspath(args.build), "python")
sys.path.insert(0, MODULE_DIR)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import loan_balance  # noqa: E402
from local_cluster import LocalCluster, partition_balances  # noqa: E402


def make_book(n):
    rng = np.random.default_rng(2026)
    return pd.DataFrame({"principal": rng.integers(10_000, 1_000_000, n), "payment": rng.integers(0, 10_000, n),
                         "years": rng.integers(1, 41, n), "rate": np.round(rng.uniform(0, 15, n), 3)})


def median_seconds(work):
    seconds, result = [], None
    for _ in range(args.runs):
        start = time.perf_counter()
        result = work()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds), result


def main():
    from distributed import wait
    book = make_book(args.records)
    step = -(-len(book) // args.partitions)
    parts = [book.iloc[i:i + step] for i in range(0, len(book), step)]
    local, expected = median_seconds(lambda: loan_balance.balances(book.principal, book.payment, book.years,
                                                                   book.rate).to_numpy())
    with LocalCluster(workers=2, module_dir=MODULE_DIR) as cluster, cluster.client() as client:
        def on_cluster():
            futures = client.map(partition_balances, parts, pure=False)
            wait(futures, timeout=600)
            return client.gather(futures)

        on_cluster()  # the workers import the module once
        remote, results = median_seconds(on_cluster)
        # Partitions that already live on the workers, as when each reads its
        # own files: only the balances travel.
        held = client.scatter(parts, broadcast=False)
        wait(held, timeout=600)

        def on_workers():
            futures = client.map(partition_balances, held, pure=False)
            wait(futures, timeout=600)
            return client.gather(futures)

        resident, resident_results = median_seconds(on_workers)
        tiny = [book.iloc[i:i + 1] for i in range(200)]

        def tiny_tasks():
            futures = client.map(partition_balances, tiny, pure=False)
            wait(futures, timeout=600)
            return client.gather(futures)

        per_task, _ = median_seconds(tiny_tasks)
        workers = {address for address, _ in results}
    same = all(np.concatenate([b for _, b in r]).tobytes() == expected.tobytes() for r in (results, resident_results))
    sent = len(pickle.dumps(parts[0], protocol=5)) / len(parts[0])
    back = len(pickle.dumps(results[0][1], protocol=5)) / len(parts[0])
    print(f"{len(book)} loans (1-40 years), {len(parts)} partitions, 2 workers of one thread on 127.0.0.1, "
          f"medians of {args.runs}")
    print(f"{'way':40} {'seconds':>8} {'records/s':>12} {'vs one process':>15}")
    print(f"{'one process, loan_balance.balances':40} {local:8.4f} {len(book) / local:12.4g} {1:14.2f}x")
    print(f"{'Dask, 2 workers':40} {remote:8.4f} {len(book) / remote:12.4g} {remote / local:14.2f}x slower")
    print(f"{'Dask, partitions already on the workers':40} {resident:8.4f} {len(book) / resident:12.4g} "
          f"{resident / local:14.2f}x slower")
    print(f"per partition: {per_task / len(tiny) * 1000:.2f} ms of the cluster's own; on the wire per record: "
          f"{sent:.1f} bytes out, {back:.1f} back; workers used: {len(workers)}; "
          f"byte-identical: {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
