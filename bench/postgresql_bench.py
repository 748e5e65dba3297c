#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PostgreSQL extension's rows per second, in a server started here.

Usage (as root): /usr/bin/python3 bench/postgresql_bench.py BUILD_DIR [--rows N] [--sample N] [--runs N]

Builds and installs the extension as the test does, starts a server of its
own on a Unix socket, loads one table of --rows mixed loans (1 to 40 years,
rates 0 to 15 %), and times, medians of --runs:
  - SELECT sum(loan_balance(...)) serially, with two parallel workers, and
    with one worker beside the leader (one process a core on 2 cores);
  - the executor alone, summing the four columns, for the cost of a row
    without the function;
  - the array form, loan_balances, over the same loans stored as arrays of
    10,000, and over the rows gathered into arrays by array_agg in the query;
  - a PL/pgSQL month loop written the way a user would, on a --sample of
    the table;
then checks that every way gives the same bits for the sample.
"""
import argparse
import os
import re
import statistics
import sys

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--rows", type=int, default=1_000_000)
parser.add_argument("--sample", type=int, default=10_000)
parser.add_argument("--runs", type=int, default=3)
args = parser.parse_args()
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import local_postgres  # noqa: E402

SERIAL = "SET max_parallel_workers_per_gather = 0;\n"
PARALLEL = ("SET max_parallel_workers_per_gather = 2; SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; "
            "SET min_parallel_table_scan_size = 0;\n")

PLPGSQL = """
CREATE OR REPLACE FUNCTION plpgsql_balance(principal bigint, payment bigint, years bigint, rate float8)
RETURNS float8 AS $$
DECLARE
    balance float8 := principal;
    factor float8 := (rate + 1200) / 1200;
BEGIN
    FOR month IN 1 .. years * 12 LOOP
        balance := balance * factor;
        balance := balance - payment;
    END LOOP;
    RETURN balance;
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;
"""


def timed(server, setup, query):
    """Median seconds of the query, by psql's own \\timing, in one session."""
    out = server.sql(setup + "\\timing on\n" + f"{query}\n" * args.runs)
    times = [float(t) / 1000 for t in re.findall(r"^Time: ([0-9.]+) ms", out, re.MULTILINE)]
    return statistics.median(times[-args.runs:]), out


def main():
    build = os.path.join(os.path.abspath(args.build), "postgresql")
    why_not = local_postgres.missing()
    if why_not:
        sys.exit(f"no server here: {why_not}")
    library = os.path.join(os.path.abspath(args.build), "libloan_balance.a")
    library = library if os.path.exists(library) else None  # else make builds one
    installed_before = local_postgres.extension_installed()
    local_postgres.build_and_install(build, library)
    try:
        with local_postgres.LocalPostgres(settings=("max_worker_processes=8", "max_parallel_workers=4",
                                                    "shared_buffers=512MB")) as server:
            run(server)
    finally:
        if not installed_before:
            local_postgres.uninstall(build, library)


def run(server):
    n = args.rows
    server.sql("CREATE EXTENSION loan_balance;" + PLPGSQL)
    server.sql(f"""CREATE TABLE loans AS
        SELECT i AS id, (10000 + abs(hashint8(i)) % 990000)::bigint AS principal,
               (abs(hashint8(i + {n})) % 10000)::bigint AS payment,
               (1 + abs(hashint8(i + 2 * {n})) % 40)::bigint AS years,
               round((abs(hashint8(i + 3 * {n})) % 15000) / 1000.0, 3)::float8 AS rate
        FROM generate_series(1::bigint, {n}) AS i;
        CREATE TABLE loan_arrays AS
        SELECT array_agg(principal ORDER BY id) AS principal, array_agg(payment ORDER BY id) AS payment,
               array_agg(years ORDER BY id) AS years, array_agg(rate ORDER BY id) AS rate
        FROM loans GROUP BY (id - 1) / 10000;
        CREATE TABLE sample AS SELECT * FROM loans WHERE id <= {args.sample};
        VACUUM ANALYZE loans; VACUUM ANALYZE loan_arrays; VACUUM ANALYZE sample;""")
    call = "loan_balance(principal, payment, years, rate)"
    rows = [
        ("loan_balance, one call a row, serial", n,
         *timed(server, SERIAL, f"SELECT sum({call}) FROM loans;")),
        ("loan_balance, one call a row, 2 parallel workers", n,
         *timed(server, PARALLEL, f"SELECT sum({call}) FROM loans;")),
        ("loan_balance, one call a row, 1 worker and the leader", n,
         *timed(server, PARALLEL + "SET max_parallel_workers_per_gather = 1;\n", f"SELECT sum({call}) FROM loans;")),
        ("the executor alone: sum of the four columns, serial", n,
         *timed(server, SERIAL, "SELECT sum(principal + payment + years + rate) FROM loans;")),
        ("loan_balances, arrays of 10,000, serial", n,
         *timed(server, SERIAL, "SELECT sum(array_length(loan_balances(principal, payment, years, rate), 1)) "
                                "FROM loan_arrays;")),
        ("loan_balances, rows gathered by array_agg in the query", n,
         *timed(server, SERIAL, "SELECT sum(b) FROM (SELECT unnest(loan_balances(array_agg(principal ORDER BY id), "
                                "array_agg(payment ORDER BY id), array_agg(years ORDER BY id), "
                                "array_agg(rate ORDER BY id))) AS b FROM loans GROUP BY (id - 1) / 10000) AS s;")),
        (f"PL/pgSQL month loop ({args.sample} rows), serial", args.sample,
         *timed(server, SERIAL, "SELECT sum(plpgsql_balance(principal, payment, years, rate)) FROM sample;")),
    ]
    plan = server.sql(PARALLEL + f"EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) SELECT sum({call}) FROM loans;")
    workers = re.search(r"Workers Launched: (\d+)", plan)
    # The same bits every way, on the sample.
    sent = "float8send({})"
    ways = [SERIAL + f"SELECT {sent.format(call)} FROM sample ORDER BY id;",
            PARALLEL + f"SELECT {sent.format(call)} FROM sample ORDER BY id;",
            SERIAL + f"SELECT {sent.format('b')} FROM (SELECT unnest(loan_balances(array_agg(principal ORDER BY id), "
                     "array_agg(payment ORDER BY id), array_agg(years ORDER BY id), array_agg(rate ORDER BY id))) "
                     "AS b FROM sample) AS s;",
            SERIAL + f"SELECT {sent.format('plpgsql_balance(principal, payment, years, rate)')} FROM sample "
                     "ORDER BY id;"]
    results = [server.sql(way) for way in ways]
    identical = all(r == results[0] for r in results) and len(results[0].split()) == args.sample
    per_row = n / rows[0][2]
    print(f"{n} loans (1-40 years, rates 0-15 %), medians of {args.runs}, PostgreSQL "
          f"{server.sql('SHOW server_version;').strip()}, parallel workers launched: "
          f"{workers.group(1) if workers else 'none'}")
    print(f"{'way':52} {'seconds':>8} {'rows/s':>12} {'vs per-row serial':>18}")
    for name, count, seconds, _ in rows:
        print(f"{name:52} {seconds:8.3f} {count / seconds:12.4g} {count / seconds / per_row:17.2f}x")
    rate = {name: count / seconds for name, count, seconds, _ in rows}
    names = list(rate)
    print(f"per-row call / PL/pgSQL loop: {rate[names[0]] / rate[names[-1]]:.1f}x; stored arrays / per-row call: "
          f"{rate[names[4]] / rate[names[0]]:.2f}x; arrays gathered in the query / per-row call: "
          f"{rate[names[5]] / rate[names[0]]:.2f}x; parallel / serial: {rate[names[1]] / rate[names[0]]:.2f}x "
          f"with 2 workers, {rate[names[2]] / rate[names[0]]:.2f}x with 1 worker and the leader")
    print(f"the same bits from every way on the {args.sample}-row sample: {'yes' if identical else 'NO'}")


if __name__ == "__main__":
    main()
