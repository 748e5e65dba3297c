/*
 * Finds a record's balance by stepping each month of its term: the balance times the monthly
 * factor, then less the payment, each rounded on its own. Zero or negative years leave the
 * principal. Also tells whether a record ends a run.
 */
#include "loan_balance.h"

namespace {

// years * 12 overflows 64 bits for large terms.
__extension__ typedef __int128 month_count;

double monthly_factor(double rate) {
    // (rate + 1200) / 1200, two roundings: not 1 + rate / 1200.
    return (rate + 1200.0) / 1200.0;
}

double step_months(double balance, double factor, double payment, month_count months) {
    for (month_count month = 0; month < months; ++month) {
        balance = balance * factor;
        balance = balance - payment;
    }
    return balance;
}

}  // namespace

double balance_after_term(const loan_record& record) {
    const month_count months = static_cast<month_count>(record.years) * 12;
    const double principal = static_cast<double>(record.principal);
    if (months <= 0) return principal;
    return step_months(principal, monthly_factor(record.rate),
                       static_cast<double>(record.payment), months);
}

bool is_terminating_record(const loan_record& record) {
    // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
    const std::uint64_t sum = static_cast<std::uint64_t>(record.principal) +
                              static_cast<std::uint64_t>(record.payment) +
                              static_cast<std::uint64_t>(record.years);
    // Principal -1, payment 1 and years 0 wrap to a sum of 0; a NaN rate passes the rate test too.
    return sum == 0 && !(record.rate > 0.0);
}
