// SPDX-License-Identifier: Apache-2.0
// Terms far too long to step month by month, found exactly all the same.
#ifndef LOAN_BALANCE_LONG_TERMS_H
#define LOAN_BALANCE_LONG_TERMS_H

#include <cstdint>

#include "balance.h"

namespace loan_balance {

// The same result as step_months_plainly for any number of months, found by
// detecting repeats and by jumping runs of months whose change is constant.
// The payment must be a whole number, as every converted int64 is.
double step_months_fast(double balance, double factor, double payment, month_count months);

// For a decay by 1 - units * 2^-53 without payment: months past which the
// balance has surely come to rest, or 0 when no bound is known...
month_count months_to_settle(double balance, std::int64_t units);

// ...and where it rests.
double settled_balance(double balance, std::int64_t units);

}  // namespace loan_balance

#endif
