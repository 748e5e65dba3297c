// SPDX-License-Identifier: Apache-2.0
// A balance as a whole significand of its binade, and a payment in the same
// units: the bridge between doubles and the whole-number months of levels.
#ifndef LOAN_BALANCE_CORE_FRAME_H
#define LOAN_BALANCE_CORE_FRAME_H

#include <cstdint>

#include "core/levels.h"

namespace loan_balance {

// A factor close enough to 1 for whole-number months: f - 1 as units of 2^-53.
struct near_one_factor {
    bool usable;
    factor_offset offset;
};

near_one_factor factor_near_one(double factor);

// |balance| = m * 2^unit. The bottom frame, unit 2^-1074, holds the
// subnormals and the first normal binade on one grid, from 0 up.
struct frame {
    bool negative;
    int unit;
    std::int64_t m;
    std::int64_t lowest;  // below it, products and differences would round on a finer grid
};

// Above it, they would round on a coarser one.
inline constexpr std::int64_t highest_in_frame = two_53 - 1;

// The payment in units of a frame, seen from the balance's sign, as a
// difference in the frame rounds it: a whole number, and possibly exactly
// one half more, which rounds each difference to an even significand.
struct frame_payment {
    std::int64_t whole;
    bool half;
};

// The frame of a finite nonzero balance; false for 0, infinities and NaN.
bool frame_of(double balance, frame& f);

// The balance at significand m of the frame.
double balance_of(const frame& f, std::int64_t m);

// The payment in the frame's units as a difference there rounds it. False
// when the units cannot hold it (a payment beside a balance far smaller).
bool payment_in_frame(double payment, const frame& f, frame_payment& units);

// One month from m in level d, in whole units: the rounded product, less
// the rounded payment.
inline std::int64_t month_from(std::int64_t m, std::int64_t d, int direction, const frame_payment& payment) {
    const std::int64_t difference = m + direction * d - payment.whole;
    return payment.half ? difference - (difference & 1) : difference;
}

}  // namespace loan_balance

#endif
