# SPDX-License-Identifier: Apache-2.0
"""The PostgreSQL extension in a server started here: every balance bit for
bit the library's, NULLs and array errors, statement_timeout and
pg_cancel_backend on a long record, and the function inside parallel
workers with the serial results."""
import os
import struct
import time

import pytest

import local_postgres

loan_balance = pytest.importorskip("loan_balance")
np = pytest.importorskip("numpy")

why_not = local_postgres.missing()
if why_not:
    pytest.skip(why_not, allow_module_level=True)

BUILD = os.environ.get("PG_EXTENSION_BUILD") or os.path.join(os.environ.get("LOAN_BALANCE_BUILD", "build"),
                                                              "postgresql")
# About a minute of stepping, with no repeat, level or bound to shorten it.
LONG_RECORD = "1, 0, 5633196174, 1.26e-5"
# Every kind of record: worked values, fused-multiply hazards, NaN,
# infinities, -0, no months, negative and huge years, long terms.
RECORDS = [
    (100, 10, 1, 0.0), (100, 0, 1, 12.0), (100, 30, 1, -1200.0), (7, 0, 0, 3.0), (100000, 600, 30, 6.0),
    (250000, 1500, 25, 5.375), (1000000, 7000, 30, 7.25), (-5, 0, 1, -1200.0), (0, 1, 1, float("inf")),
    (5, 1, 3, float("nan")), (1, 1, 2, -float("inf")), (15, 0, -1, 1.0), (9, 9, -2**63, 5.0),
    (2**63 - 1, -2**63, 40, 2500.0), (1000, 5, 341, 3.5), (1000, 5, 342, 3.5), (1000000, 4000, 5000, 4.25),
    (1000000000000000000, 0, 1000000000, -1.2e-6), (7, 1, 100000000, -2400.0), (1, 1, 2**63 - 1, 0.0),
    (1, 0, 10**13, 6.0),
]


def literal(rate):
    return {"inf": "'Infinity'", "-inf": "'-Infinity'", "nan": "'NaN'"}.get(repr(rate), repr(rate)) + "::float8"


def integer(value):
    return f"'{value}'::bigint"  # quoted: -9223372036854775808 unquoted is the negation of too large a bigint


def values(records):
    return ", ".join(f"({i}, {integer(p)}, {integer(pay)}, {integer(y)}, {literal(r)})"
                     for i, (p, pay, y, r) in enumerate(records))


def from_send(hex_text):
    """A float8send result as psql shows it, \\x and big-endian hex, as a double."""
    return struct.unpack(">d", bytes.fromhex(hex_text.strip()[2:]))[0]


def bits(x):
    return struct.pack(">d", x).hex()


@pytest.fixture(scope="module")
def server():
    installed_before = local_postgres.extension_installed()
    local_postgres.build_and_install(BUILD)
    try:
        with local_postgres.LocalPostgres(settings=("max_worker_processes=8", "max_parallel_workers=4")) as pg:
            pg.sql("CREATE EXTENSION loan_balance;")
            yield pg
    finally:
        if not installed_before:
            local_postgres.uninstall(BUILD)


def test_every_balance_is_the_librarys_bit_for_bit(server):
    expected = loan_balance.balances(*[np.array(c) for c in zip(*RECORDS)])
    rows = server.sql(f"SELECT float8send(loan_balance(p, pay, y, r)), loan_balance_text(loan_balance(p, pay, y, r)) "
                      f"FROM (VALUES {values(RECORDS)}) AS book(i, p, pay, y, r) ORDER BY i;").splitlines()
    assert len(rows) == len(RECORDS)
    for record, row, want in zip(RECORDS, rows, expected):
        sent, text = row.split("|")
        assert bits(from_send(sent)) == bits(want), f"{record}: {sent} against {bits(want)}"
        assert text == loan_balance.format_balance(want)
    # The array form, in lanes, gives the same bits in the same order.
    columns = list(zip(*RECORDS))
    arrays = ", ".join(f"ARRAY[{', '.join(map(integer, c))}]" for c in columns[:3])
    rates = "ARRAY[" + ", ".join(literal(r) for r in columns[3]) + "]"
    sent = server.sql(f"SELECT float8send(b) FROM unnest(loan_balances({arrays}, {rates})) AS b;").split()
    assert [bits(from_send(s)) for s in sent] == [bits(x) for x in expected]


def test_nulls_and_array_errors(server):
    assert server.sql("SELECT loan_balance(NULL, 1, 1, 1) IS NULL, loan_balance(1, 1, 1, NULL) IS NULL, "
                      "loan_balances(NULL, '{1}', '{1}', '{1}') IS NULL, loan_balance_text(NULL) IS NULL;").strip() \
        == "t|t|t|t"
    assert server.sql("SELECT loan_balances('{}', '{}', '{}', '{}') = '{}'::float8[];").strip() == "t"
    cases = [
        ("'{1,2}', '{1,2}', '{1}', '{1,2}'", "the arrays differ in length", "principal has 2 elements, years has 1"),
        ("'{1,2}', '{1,NULL}', '{1,2}', '{1,2}'", "payment holds a NULL", "Leave out the loans with NULLs"),
        ("'{{1,2},{3,4}}', '{1,2,3,4}', '{1,2,3,4}', '{1,2,3,4}'", "principal must be an array of one dimension", ""),
    ]
    for arguments, message, more in cases:
        with pytest.raises(RuntimeError) as raised:
            server.sql(f"\\set VERBOSITY verbose\nSELECT loan_balances({arguments});")
        assert message in str(raised.value)
        assert more in str(raised.value)
    # The session goes on after an error.
    assert server.sql("SELECT loan_balance(100, 10, 1, 0);").strip() == "-20"


def timed_statements(server, text):
    """Runs the statements in one session with \\timing; their times in seconds and the output."""
    session = server.start_session("\\timing on\n" + text)
    out, err = session.communicate(timeout=120)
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
    book = server.sql("SELECT principal, payment, years, rate FROM loans ORDER BY id;").splitlines()
    p, pay, y, r = (np.array(c) for c in zip(*(line.split("|") for line in book)))
    expected = loan_balance.balances(p.astype(np.int64), pay.astype(np.int64), y.astype(np.int64),
                                     r.astype(np.float64))
    got = np.array([from_send(line.split("|")[1]) for line in serial.splitlines()])
    assert got.tobytes() == expected.tobytes()
