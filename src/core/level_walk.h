// SPDX-License-Identifier: Apache-2.0
// Months of one binade as whole-number steps: runs of months inside a level,
// and walks across whole levels, each exactly what stepping every month in
// doubles gives.
#ifndef LOAN_BALANCE_CORE_LEVEL_WALK_H
#define LOAN_BALANCE_CORE_LEVEL_WALK_H

#include <cstdint>

#include "core/frame.h"
#include "core/levels.h"

namespace loan_balance {

// Where a run of months ends: how many months it took and the significand
// it ends at, in the same frame, and how many level boundaries it crossed.
struct month_run {
    std::int64_t months;
    std::int64_t m;
    std::int64_t levels = 0;
};

// The months from f.m, at most `most`, over which each month is one and the
// same step inside one level and inside the frame: a jump over them is exact.
// None when f.m is odd and the payment has a half (its first month makes it
// even, and that step differs from the next).
month_run constant_step_run(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most);

// Whole levels crossed one after another, starting with the level of f.m, at
// most `most` months, for as long as each level is safe in the frame and
// holds at least two steps. Ends where the months run out, or at the entry
// to a level it may not cross (no months at all when that is the first, or
// when the first step is zero: constant_step_run answers fixed points), or
// after crossing into at most `most_levels` levels past the first.
month_run walk_levels(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most,
                      std::int64_t most_levels);

}  // namespace loan_balance

#endif
