// SPDX-License-Identifier: Apache-2.0
// One month and a plain run of months: the arithmetic every faster path
// must reproduce bit for bit.
#ifndef LOAN_BALANCE_BALANCE_H
#define LOAN_BALANCE_BALANCE_H

#include <loan_balance.h>
#include "platform/platform.h"

namespace loan_balance {

// years * 12 overflows 64 bits for large terms.
using month_count = int128;

// (rate + 1200) / 1200, two roundings: not 1 + rate / 1200.
inline double monthly_factor(double rate) { return (rate + 1200.0) / 1200.0; }

inline month_count term_months(const loan_record& record) {
    return static_cast<month_count>(record.years) * 12;
}

// One month: interest first, then the payment, each rounded on its own. A
// fused multiply-subtract rounds once and gives other bits, and GCC fuses
// these two lines whenever FMA exists (always on aarch64) unless the build
// says -ffp-contract=off, which the library target carries for every build
// of these sources.
inline double step_month(double balance, double factor, double payment) {
    const double grown = balance * factor;
    return grown - payment;
}

// Terms up to this many months are stepped plainly; past it the engine
// looks for settled balances and exact jumps.
inline constexpr month_count plain_term_limit = 4096;

// Steps every month one after another; the reference for everything else.
double step_months_plainly(double balance, double factor, double payment, month_count months);

}  // namespace loan_balance

#endif
