// SPDX-License-Identifier: Apache-2.0
// One month and a plain run of months: the arithmetic every faster path
// must reproduce bit for bit.
#ifndef LOAN_BALANCE_CORE_MONTH_H
#define LOAN_BALANCE_CORE_MONTH_H

#include <loan_balance.h>

#include <cstdint>

#include "platform/platform.h"

namespace loan_balance {

// years * 12 overflows 64 bits for large terms.
using month_count = int128;

// (rate + 1200) / 1200, two roundings: not 1 + rate / 1200.
inline double monthly_factor(double rate) { return (rate + 1200.0) / 1200.0; }

inline month_count term_months(const loan_record& record) { return static_cast<month_count>(record.years) * 12; }

// One month: interest first, then the payment, each rounded on its own. A
// fused multiply-subtract rounds once and gives other bits, and GCC fuses
// these two lines whenever FMA exists (always on aarch64) unless the build
// says -ffp-contract=off, which every build of these sources does.
inline double step_month(double balance, double factor, double payment) {
    const double grown = balance * factor;
    return grown - payment;
}

// Steps every month one after another; the reference for everything else.
inline double step_months_plainly(double balance, double factor, double payment, std::uint64_t months) {
    for (std::uint64_t month = 0; month < months; ++month) balance = step_month(balance, factor, payment);
    return balance;
}

}  // namespace loan_balance

#endif
