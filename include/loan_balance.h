// SPDX-License-Identifier: Apache-2.0
// loan_balance: what is still owed at the end of a loan's term.
//
// The balance is stepped month by month in IEEE doubles, interest first and
// payment second, every operation rounded on its own (never fused).
#ifndef LOAN_BALANCE_H
#define LOAN_BALANCE_H

#include <cstddef>
#include <cstdint>

namespace loan_balance {

struct loan_record {
    std::int64_t principal;  // owed at the start, whole units of money
    std::int64_t payment;    // paid at the end of every month
    std::int64_t years;      // length of the term
    double rate;             // yearly interest in percent (6 means 6 %)
};

// The balance after years * 12 months. A term with no months (zero or
// negative years) gives back the principal.
double balance_after_term(const loan_record& record);

// True for the record that ends a run: the three integers sum to zero
// (wrapping on overflow) and the rate is not greater than zero (NaN counts).
bool is_terminating_record(const loan_record& record);

// Longest text format_balance writes, without a terminator.
inline constexpr std::size_t max_balance_text = 16;

// Writes the balance as a stream writes a double by default (six significant
// digits, %g style), with every NaN as "nan". Returns the length; out must
// hold max_balance_text bytes, any of which may be written past the length.
// No terminator and no line feed is written.
std::size_t format_balance(double balance, char* out);

}  // namespace loan_balance

#endif
