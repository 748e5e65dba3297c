# SPDX-License-Identifier: Apache-2.0
"""A book computed on a real Dask cluster: a scheduler and two workers as
separate processes on 127.0.0.1, results bit for bit those of one process,
with both workers at work, again with a worker killed halfway, and the
program itself piped partitions of text. Every process is stopped at the end."""
import os
import time

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
loan_balance = pytest.importorskip("loan_balance")

from local_cluster import (LocalCluster, balances_of_file, dask_command, filter_partition,  # noqa: E402
                           partition_balances)

if dask_command() is None:
    pytest.skip("the dask command is not installed", allow_module_level=True)

PROGRAM = os.environ.get("LOAN_BALANCE_PROGRAM")
MODULE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(loan_balance.__file__)))  # holds the package
PARTITIONS = 16
TIME_LIMIT = 300  # seconds for any one wait on the cluster
RECORDS = 200_000
# A record of about a fifth of a second in each partition, so that a worker
# killed after its first partition still has partitions of its own to lose.
SLOW = (1000000000000000000, 0, 1000000000, -1.2e-6)


def make_book():
    rng = np.random.default_rng(27)
    book = pd.DataFrame({"principal": rng.integers(-10**6, 10**7, RECORDS),
                         "payment": rng.integers(-100, 10**5, RECORDS),
                         "years": rng.integers(0, 60, RECORDS),
                         "rate": np.round(rng.uniform(-3, 40, RECORDS), 3)})
    # Long terms, NaN and infinite results among them.
    specials = [SLOW, (1, 0, 10**13, 6.0), (5, 1, 3, float("nan")), (0, 1, 1, float("inf")),
                (1000000, 0, 100000000, 1.2e-6), (-5, 0, 1, -1200.0)]
    step = RECORDS // PARTITIONS
    for i in range(PARTITIONS):
        for j, record in enumerate(specials if i % 2 == 0 else specials[:1] + specials[2:4]):
            book.iloc[i * step + 7 * j] = record
    return book


@pytest.fixture(scope="module")
def book():
    frame = make_book()
    return frame, loan_balance.balances(frame.principal, frame.payment, frame.years, frame.rate).to_numpy()


def parts(frame):
    step = len(frame) // PARTITIONS
    return [frame.iloc[i * step:(i + 1) * step if i < PARTITIONS - 1 else len(frame)] for i in range(PARTITIONS)]


def gathered(client, futures):
    from distributed import wait
    wait(futures, timeout=TIME_LIMIT)
    return client.gather(futures, errors="raise")


def test_a_dataframe_on_two_workers_gives_one_process_bits(book):
    frame, expected = book
    assert np.isnan(expected).any() and np.isinf(expected).any()
    with LocalCluster(workers=2, module_dir=MODULE_DIR) as cluster, cluster.client() as client:
        # The recipe: partitions of whole records, balances in record order.
        lazy = dd.from_pandas(frame, npartitions=PARTITIONS)
        assert lazy.npartitions >= 8
        balances = client.compute(lazy.map_partitions(
            lambda part: loan_balance.balances(part.principal, part.payment, part.years, part.rate),
            meta=("balance", "f8"))).result(timeout=TIME_LIMIT)
        assert balances.index.equals(frame.index)
        assert balances.to_numpy().tobytes() == expected.tobytes()
        # Which worker did each partition: both must have.
        results = gathered(client, client.map(partition_balances, parts(frame), pure=False))
        assert {address for address, _ in results} == set(cluster.workers)
        assert np.concatenate([b for _, b in results]).tobytes() == expected.tobytes()


def test_a_worker_killed_halfway_loses_and_doubles_nothing(book):
    frame, expected = book
    with LocalCluster(workers=2, module_dir=MODULE_DIR) as cluster, cluster.client() as client:
        from distributed import as_completed
        futures = client.map(partition_balances, parts(frame), pure=False)
        done_by = {}
        victim = None
        deadline = time.monotonic() + TIME_LIMIT
        for future in as_completed(futures):
            done_by[future.key] = future.result(timeout=TIME_LIMIT)[0]
            # Once each worker has finished a partition, kill one: the other
            # partitions it holds are lost with it and must be run again.
            if victim is None and len(set(done_by.values())) == 2:
                victim = next(iter(set(cluster.workers) - {done_by[future.key]}))
                unfinished = sum(not f.done() for f in futures)
                cluster.kill_worker(victim)
                break
            assert time.monotonic() < deadline
        assert victim is not None, "one worker took every partition"
        assert unfinished > 0, "nothing was left to lose"
        results = gathered(client, futures)
        survivor = next(iter(set(cluster.workers) - {victim}))
        assert len(results) == PARTITIONS
        assert [len(b) for _, b in results] == [len(p) for p in parts(frame)]
        assert np.concatenate([b for _, b in results]).tobytes() == expected.tobytes()
        # The killed worker had finished partitions, but their results died
        # with it, in its memory: the survivor computed every one again.
        assert victim in done_by.values()
        assert {address for address, _ in results} == {survivor}
        assert client.scheduler_info()["workers"].keys() == {survivor}


def test_text_partitions_read_by_the_workers_and_piped_through_the_program(book, tmp_path):
    if PROGRAM is None:
        pytest.skip("LOAN_BALANCE_PROGRAM does not name the program")
    frame, expected = book
    text = "".join(f"{p} {pay} {y} {r!r}\n" for p, pay, y, r in frame.itertuples(index=False)).encode()
    lines = text.splitlines(keepends=True)
    step = len(lines) // PARTITIONS
    pieces = [b"".join(lines[i * step:(i + 1) * step if i < PARTITIONS - 1 else len(lines)]) for i in range(PARTITIONS)]
    files = []
    for i, piece in enumerate(pieces):
        files.append(str(tmp_path / f"part-{i:03}"))
        with open(files[-1], "wb") as part:
            part.write(piece)
    one_run = filter_partition(PROGRAM, text)
    with LocalCluster(workers=2, module_dir=MODULE_DIR) as cluster, cluster.client() as client:
        outputs = gathered(client, client.map(filter_partition, [PROGRAM] * PARTITIONS, pieces, pure=False))
        read = gathered(client, client.map(balances_of_file, files, pure=False))
    assert b"".join(outputs) == one_run
    assert np.concatenate(read).tobytes() == expected.tobytes()
    assert len(one_run.splitlines()) == RECORDS
