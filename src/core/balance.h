// SPDX-License-Identifier: Apache-2.0
// The balance of one record: a plain run for ordinary terms, the long-term
// engine past them.
#ifndef LOAN_BALANCE_CORE_BALANCE_H
#define LOAN_BALANCE_CORE_BALANCE_H

#include "core/month.h"

namespace loan_balance {

// Terms up to this many months are stepped plainly; past it the engine
// looks for settled balances and exact jumps.
inline constexpr month_count plain_term_limit = 4096;

}  // namespace loan_balance

#endif
