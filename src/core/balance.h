// SPDX-License-Identifier: Apache-2.0
// The balance of one record: a plain run for ordinary terms, the long-term
// engine past them.
#ifndef LOAN_BALANCE_CORE_BALANCE_H
#define LOAN_BALANCE_CORE_BALANCE_H

#include <loan_balance.h>

#include <cstdint>

#include "core/long_terms.h"
#include "core/month.h"
#include "core/work_meter.h"

namespace loan_balance {

// A record's term decides how its months are found. From the shortest:
// 1. Up to longest_lane_years (341 years, 4092 months): every month stepped,
//    in vector lanes beside the other records of a window
//    (balances_of_records). Lanes take whole years, so this is the longest
//    whole number of years within the next regime.
// 2. Up to plain_term_limit (4096 months): every month stepped, one after
//    another, for a record alone (balance_after_term, and in lanes' windows
//    the records past regime 1).
// 3. Past it, the long-term engine (continue_long_term) looks for settled
//    balances, repeats and exact jumps: from microseconds to a minute.
// The program adds one bound of its own above these, in its run loop
// (computed_alone_past_years): past 2^16 months a record may take long, so
// it is computed alone, after every line before it is written.
inline constexpr month_count plain_term_limit = 4096;
inline constexpr auto longest_lane_years = static_cast<std::int64_t>(plain_term_limit / 12);
static_assert(month_count{longest_lane_years} * 12 <= plain_term_limit &&
                  month_count{longest_lane_years + 1} * 12 > plain_term_limit,
              "lanes take the longest whole number of years that plain runs take");

// A record's balance begun as the long-term engine's progress: done at
// once, with nothing remaining, for a term of no months or of up to
// plain_term_limit (stepped plainly here); else gone on with by
// continue_long_term.
long_term_progress begin_record(const loan_record& record);

// The rule behind is_terminating_record, inline for the reader's hot loop.
inline bool ends_run(const loan_record& record) {
    // Unsigned arithmetic wraps by definition; signed overflow would be undefined.
    const std::uint64_t sum = static_cast<std::uint64_t>(record.principal) +
                              static_cast<std::uint64_t>(record.payment) + static_cast<std::uint64_t>(record.years);
    return sum == 0 && !(record.rate > 0.0);
}

}  // namespace loan_balance

#endif
