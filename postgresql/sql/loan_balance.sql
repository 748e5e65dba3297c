-- The extension as packagers test it: make installcheck against a running server.
CREATE EXTENSION loan_balance;

-- Every kind of record, with its bits: worked values, fused multiply-subtract
-- hazards, -0, NaN and infinities, no months, negative and huge years, terms
-- past the lanes, and terms of billions of years found without stepping
-- every month.
CREATE TEMP TABLE book (id int, principal bigint, payment bigint, years bigint, rate float8);
INSERT INTO book VALUES
  (1, 100, 10, 1, 0), (2, 100, 0, 1, 12), (3, 100, 0, 1, 6), (4, 100, 30, 1, -1200), (5, 7, 0, 0, 3),
  (6, 0, 0, 0, 5), (7, 100000, 600, 30, 6), (8, 250000, 1500, 25, 5.375), (9, 1000000, 7000, 30, 7.25),
  (10, -5, 0, 1, -1200), (11, 0, 1, 1, 'Infinity'), (12, 5, 1, 3, 'NaN'), (13, 1, 1, 2, '-Infinity'),
  (14, 15, 0, -1, 1), (15, 9, 9, '-9223372036854775808', 5), (16, '9223372036854775807', '-9223372036854775808', 40, 2500),
  (17, 1000, 5, 341, 3.5), (18, 1000, 5, 342, 3.5), (19, 100, 1, 1, -3600), (20, 1000000, 4000, 5000, 4.25),
  (21, 1000000000000000000, 0, 1000000000, -1.2e-6), (22, 7, 1, 100000000, -2400),
  (23, 1, 1, '9223372036854775807', 0), (24, 1, 0, 10000000000000, 6);
SELECT id, float8send(loan_balance(principal, payment, years, rate)) AS bits,
       loan_balance_text(loan_balance(principal, payment, years, rate)) AS text
FROM book ORDER BY id;

-- The array form gives the same bits in the same order.
SELECT count(*) AS records,
       count(*) FILTER (WHERE float8send(b.balance) = float8send(loan_balance(principal, payment, years, rate))) AS same
FROM (SELECT unnest(loan_balances(array_agg(principal ORDER BY id), array_agg(payment ORDER BY id),
                                  array_agg(years ORDER BY id), array_agg(rate ORDER BY id))) AS balance,
             generate_series(1, count(*)::int) AS id FROM book) AS b
JOIN book USING (id);

-- The program's text for a balance.
SELECT loan_balance_text(x) FROM unnest(ARRAY[-20, 112.68250301319698, 1e6, 1.5e-5, 0.0001, -1.2345678e-100,
  '-Infinity', '-NaN', '-0']::float8[]) AS x;

-- NULL in, NULL out.
SELECT loan_balance(NULL, 1, 1, 1) IS NULL AS row_null, loan_balance(1, 1, 1, NULL) IS NULL AS rate_null,
       loan_balances(NULL, '{1}', '{1}', '{1}') IS NULL AS array_null, loan_balance_text(NULL) IS NULL AS text_null;

-- Arrays: empty ones, and every error.
SELECT loan_balances('{}', '{}', '{}', '{}');
SELECT loan_balances('{1,2}', '{1,2}', '{1}', '{1,2}');
SELECT loan_balances('{1,2}', '{1,NULL}', '{1,2}', '{1,2}');
SELECT loan_balances('{{1,2},{3,4}}', '{1,2,3,4}', '{1,2,3,4}', '{1,2,3,4}');

-- Lower bounds other than 1: elements pair by position, and the result starts at 1.
SELECT loan_balances('[0:1]={100,100}', '[5:6]={10,0}', '{1,1}', '[-3:-2]={0,12}') AS balances,
       array_lower(loan_balances('[0:1]={100,100}', '{10,0}', '{1,1}', '{0,12}'), 1) AS lower_bound;

-- A long record ends at statement_timeout, and the session goes on.
SET statement_timeout = '100ms';
SELECT loan_balance(1, 0, 5633196174, 1.26e-5);
SELECT loan_balances('{100,1}', '{10,0}', '{1,5633196174}', '{0,1.26e-5}');
RESET statement_timeout;
SELECT loan_balance(100, 10, 1, 0);

-- Interrupts that end nothing leave a record to finish: a record of about
-- two seconds with a client connection check every 100 ms.
SET statement_timeout = '60s';
SET client_connection_check_interval = '100ms';
SELECT float8send(loan_balance(1000000000000000000, 0, 10000000000, -1.2e-6));
RESET client_connection_check_interval;
RESET statement_timeout;

-- Every function says what it does in \df+.
SELECT p.proname, d.description IS NOT NULL AS described
FROM pg_proc p JOIN pg_depend e ON e.objid = p.oid AND e.classid = 'pg_proc'::regclass AND e.deptype = 'e'
JOIN pg_extension x ON x.oid = e.refobjid AND x.extname = 'loan_balance'
LEFT JOIN pg_description d ON d.objoid = p.oid AND d.classoid = 'pg_proc'::regclass
ORDER BY p.proname;

-- Trusted: a role that may create in the database installs it without superuser.
DROP EXTENSION loan_balance;
CREATE ROLE regress_loan_balance_owner;
DO $$ BEGIN EXECUTE format('GRANT CREATE ON DATABASE %I TO regress_loan_balance_owner', current_database()); END $$;
GRANT CREATE ON SCHEMA public TO regress_loan_balance_owner;
SET ROLE regress_loan_balance_owner;
CREATE EXTENSION loan_balance;
SELECT loan_balance(100000, 600, 30, 6);
DROP EXTENSION loan_balance;
RESET ROLE;
REVOKE CREATE ON SCHEMA public FROM regress_loan_balance_owner;
DO $$ BEGIN EXECUTE format('REVOKE CREATE ON DATABASE %I FROM regress_loan_balance_owner', current_database()); END $$;
DROP ROLE regress_loan_balance_owner;
