// SPDX-License-Identifier: Apache-2.0
// Where a decay without payment comes to rest, and a proven bound on the
// months it takes to get there.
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

}  // namespace loan_balance

#endif
