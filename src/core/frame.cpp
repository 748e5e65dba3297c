// SPDX-License-Identifier: Apache-2.0
#include "core/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/double_format.h"
#include "platform/platform.h"

namespace loan_balance {

near_one_factor factor_near_one(double factor) {
    // Further from 1 a level holds a few hundred significands or fewer, and
    // runs of equal steps are too short to be worth finding.
    constexpr double widest = 0x1p-8;
    if (!(factor >= 0.5 && factor < 2.0) || std::fabs(factor - 1.0) > widest) return {false, {0, 0}};
    const double offset = factor - 1.0;  // exact: both are multiples of 2^-53 here
    const auto units = static_cast<std::int64_t>(std::ldexp(std::fabs(offset), significand_bits));
    return {true, {offset > 0 ? 1 : offset < 0 ? -1 : 0, units}};
}

bool frame_of(double balance, frame& f) {
    if (balance == 0 || !std::isfinite(balance)) return false;
    const double magnitude = std::fabs(balance);
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
    f.negative = balance < 0;
    f.unit = std::max(exponent - significand_bits, smallest_unit_exponent);  // magnitude < 2^exponent, so m < 2^53
    f.m = static_cast<std::int64_t>(std::ldexp(magnitude, -f.unit));         // exact: a whole number
    // A rounded product or difference of exactly 2^52 may come from a value
    // just below it, which rounds on the finer grid of the binade below; the
    // bottom frame has none below, only a sign change at 0.
    f.lowest = f.unit == smallest_unit_exponent ? 1 : two_52 + 1;
    return true;
}

double balance_of(const frame& f, std::int64_t m) {
    const double magnitude = std::ldexp(static_cast<double>(m), f.unit);
    return f.negative ? -magnitude : magnitude;
}

bool payment_in_frame(double payment, const frame& f, frame_payment& units) {
    // Paying off a negative balance adds to its magnitude.
    const double seen = f.negative ? -payment : payment;
    units = {0, false};
    if (seen == 0) return true;
    if (f.unit <= 0) {  // a whole number of units; 2^62 of them leave room for any step
        if (-f.unit > 62 || std::fabs(seen) >= std::ldexp(1.0, 62 + f.unit)) return false;
        units.whole = static_cast<std::int64_t>(std::ldexp(seen, -f.unit));
        return true;
    }
    if (f.unit > 64) return true;                  // |seen| <= 2^63 is less than half a unit: nothing
    const auto whole = static_cast<int128>(seen);  // exact: a whole number, |seen| <= 2^63
    const int128 below = whole >> f.unit;          // rounds down, negative numbers too
    const int128 rest = whole - (below << f.unit);
    const int128 half = int128{1} << (f.unit - 1);
    units.whole = static_cast<std::int64_t>(rest > half ? below + 1 : below);
    units.half = rest == half;
    return true;
}

}  // namespace loan_balance
