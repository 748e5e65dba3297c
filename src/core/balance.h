// SPDX-License-Identifier: Apache-2.0
// The balance of one record: a plain run for ordinary terms, the long-term
// engine past them.
#ifndef LOAN_BALANCE_CORE_BALANCE_H
#define LOAN_BALANCE_CORE_BALANCE_H

#include <loan_balance.h>

#include <cstdint>

#include "core/month.h"
#include "core/work_meter.h"

namespace loan_balance {

// Terms up to this many months are stepped plainly; past it the engine
// looks for settled balances and exact jumps.
inline constexpr month_count plain_term_limit = 4096;

// balance_after_term, its work counted on `meter`; the result means nothing
// once the meter has said stop.
double metered_balance(const loan_record& record, work_meter& meter);

// The rule behind is_terminating_record, inline for the reader's hot loop.
inline bool ends_run(const loan_record& record) {
    // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
    const std::uint64_t sum = static_cast<std::uint64_t>(record.principal) +
                              static_cast<std::uint64_t>(record.payment) + static_cast<std::uint64_t>(record.years);
    return sum == 0 && !(record.rate > 0.0);
}

}  // namespace loan_balance

#endif
