// SPDX-License-Identifier: Apache-2.0
// Where a balance comes to rest for good, and proven bounds on the months it
// takes to get there: a decay without payment at its floor, a growth beyond
// its equilibrium at infinity.
#ifndef LOAN_BALANCE_CORE_SETTLING_H
#define LOAN_BALANCE_CORE_SETTLING_H

#include <cstdint>

#include "core/month.h"

namespace loan_balance {

// For a decay by 1 - units * 2^-53 without payment: months past which the
// balance has surely come to rest, or 0 when no bound is known...
month_count months_to_settle(double balance, std::int64_t units);

// ...and where it rests.
double settled_balance(double balance, std::int64_t units);

// For a growth by 1 + units * 2^-53 with a payment (a whole number, at most
// 2^63 in magnitude): months past which the balance has surely overflowed,
// or 0 when no bound is known (a balance within twice its equilibrium, or
// one that is zero, subnormal or not finite, which are stepped)...
month_count months_to_overflow(double balance, double payment, std::int64_t units);

// ...and the infinity it stays at.
double overflowed_balance(double balance);

}  // namespace loan_balance

#endif
