-- SPDX-License-Identifier: Apache-2.0
\echo Use "CREATE EXTENSION loan_balance" to load this file. \quit

CREATE FUNCTION loan_balance(principal bigint, payment bigint, years bigint, rate double precision)
RETURNS double precision
AS 'MODULE_PATHNAME', 'loan_balance_row'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION loan_balance(bigint, bigint, bigint, double precision) IS
'What is still owed after years * 12 months: each month the balance is multiplied by (rate + 1200) / 1200 '
'and the payment taken off, each operation rounded to a double on its own. Exact for any term; '
'statement_timeout and pg_cancel_backend stop a long one.';

CREATE FUNCTION loan_balance_text(balance double precision)
RETURNS text
AS 'MODULE_PATHNAME', 'loan_balance_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION loan_balance_text(double precision) IS
'The loan_balance program''s text for a balance: six significant digits as printf''s "%g", every NaN "nan".';

CREATE FUNCTION loan_balances(principal bigint[], payment bigint[], years bigint[], rate double precision[])
RETURNS double precision[]
AS 'MODULE_PATHNAME', 'loan_balance_arrays'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION loan_balances(bigint[], bigint[], bigint[], double precision[]) IS
'The balances of whole arrays of loans at once, stepped side by side in vector lanes. The arrays have one '
'dimension, one length and no NULLs; elements pair by position whatever their lower bounds, and the result '
'starts at 1.';
