-- SPDX-License-Identifier: Apache-2.0
\echo Use "CREATE EXTENSION loan_balance" to load this file. \quit

-- What is still owed after years * 12 months: each month the balance is
-- multiplied by (rate + 1200) / 1200 and the payment taken off, each
-- operation rounded to a double on its own.
CREATE FUNCTION loan_balance(principal bigint, payment bigint, years bigint, rate double precision)
RETURNS double precision
AS 'MODULE_PATHNAME', 'loan_balance_row'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The loan_balance program's text for a balance: "%g", every NaN "nan".
CREATE FUNCTION loan_balance_text(balance double precision)
RETURNS text
AS 'MODULE_PATHNAME', 'loan_balance_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The balances of whole arrays of loans at once, stepped side by side in
-- vector lanes: arrays of one dimension and one length, without NULLs.
CREATE FUNCTION loan_balances(principal bigint[], payment bigint[], years bigint[], rate double precision[])
RETURNS double precision[]
AS 'MODULE_PATHNAME', 'loan_balance_arrays'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
