# SPDX-License-Identifier: Apache-2.0
"""The PostgreSQL extension in a server started here: its pg_regress suite
through `make installcheck`, and what that suite cannot do: a cancel from
another session, a timeout in a batch of long records, interrupts from
other sessions served during a record that goes on, a lost client, a cancel across many
batches of an array, and the function inside parallel workers, whose error
reaches the leader during its own record."""
import os
import shutil
import signal
import struct
import subprocess
import threading
import time

import pytest

import local_postgres
from month_loop import stepped

why_not = local_postgres.missing()
if why_not:
    pytest.skip(why_not, allow_module_level=True)

BUILD = os.environ.get("PG_EXTENSION_BUILD") or os.path.join(os.environ.get("LOAN_BALANCE_BUILD", "build"),
                                                              "postgresql")
LIBRARY = os.environ.get("PG_EXTENSION_LIBRARY")  # the CMake build's libloan_balance.a, else make builds one
# About a minute of stepping, with no repeat, level or bound to shorten it.
LONG_RECORD = "1, 0, 5633196174, 1.26e-5"
# About two seconds, and its balance, 7.667571483159579e-35.
TWO_SECOND_RECORD, TWO_SECOND_BITS = "1000000000000000000, 0, 10000000000, -1.2e-6", "38d97ad932d7f9a9"


def bits(x):
    return struct.pack(">d", x).hex()


@pytest.fixture(scope="module")
def server():
    installed_before = local_postgres.extension_installed()
    local_postgres.build_and_install(BUILD, LIBRARY)
    try:
        with local_postgres.LocalPostgres(settings=("max_worker_processes=8", "max_parallel_workers=4")) as pg:
            pg.sql("CREATE EXTENSION loan_balance;")
            yield pg
    finally:
        if not installed_before:
            local_postgres.uninstall(BUILD, LIBRARY)


def test_installcheck_passes(server):
    result = local_postgres.make(BUILD, "installcheck", library=LIBRARY, env=server.client_environment(), timeout=600)
    if result.returncode != 0 and os.path.exists(os.path.join(BUILD, "regression.diffs")):
        with open(os.path.join(BUILD, "regression.diffs"), errors="replace") as diffs:
            result.stderr += diffs.read()[-6000:]
    assert result.returncode == 0, f"{result.stdout}\n{result.stderr}"
    assert "All 1 tests passed" in result.stdout, result.stdout


def test_the_server_runs_the_release_build_of_the_library():
    if shutil.which("nm") is None:
        pytest.skip("no nm (Debian: binutils)")
    symbols = subprocess.run(["nm", "-D", os.path.join(BUILD, "loan_balance.so")], capture_output=True, text=True,
                             check=True).stdout
    assert "Pg_magic_func" in symbols
    assert "__assert_fail" not in symbols, "a failed assertion would abort the backend and restart every session"


def timed_statements(server, text):
    """Runs the statements in one session with \\timing; their times in seconds and the output."""
    session = server.start_session("\\timing on\n" + text)
    out, err = session.communicate(timeout=300)
    times = [float(line.split()[1]) / 1000 for line in out.splitlines() if line.startswith("Time:")]
    return times, out, err


def test_statement_timeout_stops_a_long_record_and_the_session_goes_on(server):
    for call in (f"loan_balance({LONG_RECORD})", f"loan_balances('{{100,1}}', '{{10,0}}', '{{1,5633196174}}', "
                                                 f"'{{0,1.26e-5}}')"):
        times, out, err = timed_statements(server, f"SET statement_timeout = '300ms';\nSELECT {call};\n"
                                                   "SELECT loan_balance(100, 10, 1, 0);\n")
        assert "canceling statement due to statement timeout" in err, err
        assert [line for line in out.splitlines() if not line.startswith("Time:")] == ["-20"], out
        # SET, the long statement, then the next statement in the same session.
        assert len(times) == 3, out
        assert times[1] < 1.3, f"{call}: cancelled after {times[1]:.3f} s for a timeout of 0.3 s"


def test_statement_timeout_stops_a_batch_of_long_records_at_once(server):
    # 4,096 records of 4 to 9 ms each: the timeout comes in the middle of the
    # batch, and the batch pauses within a stretch of work to serve it.
    arrays = ", ".join(f"array_fill({value}, ARRAY[4096])" for value in
                       ("91747::bigint", "0::bigint", "1000000000::bigint", "1.7483046490811844e-06::float8"))
    times, out, err = timed_statements(server, "SET statement_timeout = '1s';\n"
                                               f"SELECT array_length(loan_balances({arrays}), 1);\n")
    assert "canceling statement due to statement timeout" in err, err + out
    assert len(times) == 2, out
    assert times[1] < 1.3, f"a timeout of 1 s ended the batch after {times[1]:.3f} s"


def test_a_cancel_stops_an_array_of_many_batches_soon(server):
    # Each batch of 341-year loans ends before the library would ask, so
    # only a look between batches can stop the call. The arrays are built
    # before a notice says that the call begins, and the cancel (the signal
    # pg_cancel_backend sends) comes once the backend is known.
    n = 12_000_000
    fills = ", ".join(f"array_fill({value}, ARRAY[{n}]) AS {name}" for value, name in
                      (("100000::bigint", "p"), ("600::bigint", "q"), ("341::bigint", "y"), ("6.0::float8", "r")))
    session = server.start_session(
        "CREATE FUNCTION pg_temp.announce() RETURNS text LANGUAGE plpgsql AS "
        "$$BEGIN RAISE NOTICE 'computing'; RETURN 'batches'; END$$;\n"
        f"SELECT pg_temp.announce(), array_length(loan_balances(p, q, y, r), 1) FROM (SELECT {fills} OFFSET 0) AS book;\n")
    line = session.stderr.readline()
    assert "NOTICE:  computing" in line, line + session.stderr.read()
    pid = int(server.sql("SELECT pid FROM pg_stat_activity WHERE query LIKE 'SELECT pg_temp.announce()%';"))
    sent = time.monotonic()
    os.kill(pid, signal.SIGINT)
    out, err = session.communicate(timeout=300)
    late = time.monotonic() - sent
    assert "canceling statement due to user request" in err, f"the call ended before the cancel: too quick to tell\n{out}"
    assert late < 0.3, f"the call stopped {late:.3f} s after the cancel"


def test_pg_cancel_backend_stops_a_long_record(server):
    session = server.start_session(f"SELECT 'long', loan_balance({LONG_RECORD});\nSELECT loan_balance(100, 10, 1, 0);\n")
    deadline = time.monotonic() + 30
    while "1" not in server.sql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT ''long''%' "
                                "AND state = 'active';"):
        assert time.monotonic() < deadline, "the long statement never started"
        time.sleep(0.05)
    time.sleep(0.3)
    sent = time.monotonic()
    server.sql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE 'SELECT ''long''%';")
    out, err = session.communicate(timeout=60)
    ended = time.monotonic()
    assert "canceling statement due to user request" in err, err
    assert ended - sent < 1.0, f"the statement ended {ended - sent:.3f} s after the cancel"
    assert "-20" in out


def test_interrupts_from_other_sessions_are_served_during_a_record_which_goes_on(server):
    # Another session's CREATE DATABASE and DROP DATABASE wait for every
    # backend to absorb a barrier, and pg_log_backend_memory_contexts sends
    # an interrupt of its own: the record serves them within a stretch of
    # its work, so the other session waits no longer than that, and goes on
    # to finish with its bits.
    session = server.start_session(f"SET statement_timeout = '60s';\n"
                                   f"SELECT 'two seconds', float8send(loan_balance({TWO_SECOND_RECORD}));\n"
                                   f"SELECT 'two seconds', float8send(loan_balance({TWO_SECOND_RECORD}));\n")
    stop = threading.Event()
    logged, waits = [0], []
    record = "FROM pg_stat_activity WHERE query LIKE 'SELECT ''two seconds''%' AND state = 'active'"

    def create_and_drop():
        while not stop.is_set():
            if server.sql(f"SELECT count(*) {record};").strip() != "1":
                time.sleep(0.01)
                continue
            started = time.monotonic()
            server.sql("CREATE DATABASE loan_balance_barrier; DROP DATABASE loan_balance_barrier;", timeout=120)
            waits.append(time.monotonic() - started)

    def log_memory():
        while not stop.is_set():
            if server.sql(f"SELECT pg_log_backend_memory_contexts(pid) {record};").strip() == "t":
                logged[0] += 1
            time.sleep(0.05)

    interrupters = [threading.Thread(target=create_and_drop), threading.Thread(target=log_memory)]
    for thread in interrupters:
        thread.start()
    try:
        out, err = session.communicate(timeout=120)
    finally:
        stop.set()
        for thread in interrupters:
            thread.join()
    assert err == "", err
    assert out.split("\n")[:2] == [f"two seconds|\\x{TWO_SECOND_BITS}"] * 2, out
    assert waits, "no CREATE DATABASE came while the record ran"
    assert max(waits) < 1.0, f"CREATE and DROP DATABASE beside the record took up to {max(waits):.3f} s"
    assert logged[0] >= 5 and len(waits) >= 3, "too few interrupts reached the record to tell"


def test_a_lost_client_ends_its_record(server):
    # With the server checking the client's connection, a record whose client
    # has gone ends at the next check, not at the end of its minute.
    session = server.start_session("SET client_connection_check_interval = '200ms';\n"
                                   f"SELECT 'lost client', loan_balance({LONG_RECORD});\n")
    backend = "FROM pg_stat_activity WHERE query LIKE 'SELECT ''lost client''%'"
    deadline = time.monotonic() + 30
    while server.sql(f"SELECT count(*) {backend} AND state = 'active';").strip() != "1":
        assert time.monotonic() < deadline, "the long statement never started"
        time.sleep(0.05)
    session.kill()
    session.communicate()
    killed = time.monotonic()
    while server.sql(f"SELECT count(*) {backend};").strip() != "0":
        assert time.monotonic() - killed < 10, "the record's backend outlived its client by 10 s"
        time.sleep(0.05)
    gone = time.monotonic() - killed
    assert gone < 1.0, f"the backend ended {gone:.3f} s after its client"


def test_a_parallel_workers_error_reaches_the_leader_during_its_record(server):
    # One row a page, so that the leader, which starts first, takes the first
    # page (a record of about two seconds) while the workers take the next,
    # whose rows fail at once: the leader hears of the error during its record.
    server.sql("DROP TABLE IF EXISTS wide; CREATE TABLE wide (id int, divisor int, padding text); "
               "ALTER TABLE wide ALTER COLUMN padding SET STORAGE PLAIN; "
               "INSERT INTO wide SELECT i, CASE WHEN i = 1 THEN 1 ELSE 0 END, repeat('x', 7000) "
               "FROM generate_series(1, 6) AS i; ANALYZE wide;")
    parallel = ("SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0; "
                "SET max_parallel_workers_per_gather = 2; SET parallel_leader_participation = on;\n")
    principal, payment, years, rate = TWO_SECOND_RECORD.split(", ")
    query = (f"SELECT count(loan_balance({principal}, {payment}, {years}, {rate} + (1 / divisor) * 0)) FROM wide;")
    plan = server.sql(parallel + "EXPLAIN (COSTS OFF) " + query)
    assert "Gather" in plan and "Parallel Seq Scan" in plan, plan
    times, out, err = timed_statements(server, parallel + query)
    assert "division by zero" in err, err + out
    assert times[-1] < 1.0, f"the worker's error ended the statement after {times[-1]:.3f} s"


def test_parallel_workers_run_the_function_with_serial_results(server):
    server.sql("CREATE TABLE IF NOT EXISTS loans AS SELECT i AS id, (i * 7919 % 990000 + 10000)::bigint AS principal, "
               "(i * 104729 % 10000)::bigint AS payment, (i % 40 + 1)::bigint AS years, "
               "((i * 31 % 15000) / 1000.0)::float8 AS rate FROM generate_series(1::bigint, 200000) AS i; ANALYZE loans;")
    parallel = ("SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0; "
                "SET max_parallel_workers_per_gather = 2;\n")
    query = "SELECT id, float8send(loan_balance(principal, payment, years, rate)) FROM loans ORDER BY id;"
    plan = server.sql(parallel + "EXPLAIN (ANALYZE, VERBOSE, COSTS OFF, TIMING OFF) " + query)
    assert "Gather" in plan and "Parallel Seq Scan on public.loans" in plan, plan
    scan = plan[plan.index("Parallel Seq Scan"):]
    assert "loan_balance(principal, payment, years, rate)" in scan, plan  # computed in the workers
    assert "Workers Launched: 2" in plan, plan
    in_parallel = server.sql(parallel + query)
    serial = server.sql("SET max_parallel_workers_per_gather = 0;\n" + query)
    assert in_parallel == serial
    assert len(serial.splitlines()) == 200000
    # The array form, in lanes, gives the same bits; and a sample against a month loop.
    lanes = server.sql("SELECT float8send(b) FROM unnest((SELECT loan_balances(array_agg(principal ORDER BY id), "
                       "array_agg(payment ORDER BY id), array_agg(years ORDER BY id), array_agg(rate ORDER BY id)) "
                       "FROM loans)) AS b;")
    assert lanes.split() == [line.split("|")[1] for line in serial.splitlines()]
    sample = server.sql("SELECT principal, payment, years, rate, float8send(loan_balance(principal, payment, years, "
                        "rate)) FROM loans WHERE id % 97 = 0 ORDER BY id;").splitlines()
    for line in sample:
        principal, payment, years, rate, sent = line.split("|")
        want = bits(stepped(int(principal), int(payment), int(years), float(rate)))
        assert sent == f"\\x{want}", f"{line}: against {want}"
