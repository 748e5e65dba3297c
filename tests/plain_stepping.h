// SPDX-License-Identifier: Apache-2.0
// The month loop and the factor written out here, as a loan is defined, for
// tests and fuzzers to compare with: nothing of the calculation under test is
// used, only the platform's 128-bit integers for month counts.
// (Every target builds with -ffp-contract=off, so each line rounds on its own.)
#ifndef LOAN_BALANCE_TESTS_PLAIN_STEPPING_H
#define LOAN_BALANCE_TESTS_PLAIN_STEPPING_H

#include <cstdint>

#include "platform/platform.h"

// Terms of up to 2^63 years: more months than 64 bits count.
using plain_month_count = loan_balance::int128;

inline double plain_factor(double rate) {
    const double sum = rate + 1200.0;
    return sum / 1200.0;
}

inline double plainly_stepped(double balance, double factor, double payment, plain_month_count months) {
    for (plain_month_count month = 0; month < months; ++month) {
        balance = balance * factor;
        balance = balance - payment;
    }
    return balance;
}

// The record that ends a run: its integers sum to 0 in wrapping arithmetic
// and its rate is not above 0.
inline bool plainly_terminating(std::int64_t principal, std::int64_t payment, std::int64_t years, double rate) {
    const std::uint64_t sum =
        static_cast<std::uint64_t>(principal) + static_cast<std::uint64_t>(payment) + static_cast<std::uint64_t>(years);
    return sum == 0 && !(rate > 0.0);
}

#endif
