// SPDX-License-Identifier: Apache-2.0
// loan_balance: what is still owed at the end of a loan's term.
//
// The balance is stepped month by month in IEEE doubles, interest first and
// payment second, every operation rounded on its own (never fused). This
// header needs C++17 and nothing else: its functions are compiled into the
// library, which brings its own rounding rules.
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

// The balances of `count` records, in order: balances[i] is bit for bit what
// balance_after_term(records[i]) gives. Records with terms of up to a few
// hundred years are stepped side by side in vector lanes, many times faster
// than one at a time. The arrays must not overlap.
void balances_of_records(const loan_record* records, std::size_t count, double* balances);

// True for the record that ends a run: the three integers sum to zero
// (wrapping on overflow) and the rate is not greater than zero (NaN counts).
bool is_terminating_record(const loan_record& record);

// Room format_balance needs at out: it stores whole 8-byte words, so it may
// write past the end of the text, up to this many bytes in all.
inline constexpr std::size_t balance_text_capacity = 16;

// The longest text format_balance writes, such as "-1.23457e-100".
inline constexpr std::size_t longest_balance_text = 13;

// The former name of balance_text_capacity, kept for this release.
[[deprecated("use balance_text_capacity")]] inline constexpr std::size_t max_balance_text = balance_text_capacity;

// Writes the balance as a stream writes a double by default (six significant
// digits, %g style), with every NaN as "nan". Returns the length, at most
// longest_balance_text; out must hold balance_text_capacity bytes. No
// terminator and no line feed is written.
std::size_t format_balance(double balance, char* out);

}  // namespace loan_balance

#endif
