// Month stepping beneath balance_after_term, exposed for the block engine,
// the tests and the fuzzers.
#ifndef LOAN_BALANCE_BALANCE_STEPS_H
#define LOAN_BALANCE_BALANCE_STEPS_H

#include <cstddef>

#include "loan_balance.h"

// years * 12 overflows 64 bits for large terms.
__extension__ typedef __int128 month_count;

// (rate + 1200) / 1200, two roundings: not 1 + rate / 1200.
inline double monthly_factor(double rate) { return (rate + 1200.0) / 1200.0; }

inline month_count term_months(const loan_record& record) {
    return static_cast<month_count>(record.years) * 12;
}

// One month: interest first, then the payment, each rounded on its own.
inline double step_month(double balance, double factor, double payment) {
    const double grown = balance * factor;
    return grown - payment;
}

// Terms up to this many months are stepped plainly; past it the engine
// looks for settled balances and exact jumps.
inline constexpr month_count plain_term_limit = 4096;

// Steps every month one after another; the reference for everything else.
double step_months_plainly(double balance, double factor, double payment, month_count months);

// The same result as step_months_plainly for any number of months, found by
// detecting repeats and by jumping runs of months whose change is constant.
// The payment must be a whole number, as every converted int64 is.
double step_months_fast(double balance, double factor, double payment, month_count months);

// Balances of many records at once, in order: short terms are stepped side by
// side in vector lanes, each bit for bit as balance_after_term steps it.
void balances_of_records(const loan_record* records, std::size_t count, double* balances);

#endif
