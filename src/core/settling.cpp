// SPDX-License-Identifier: Apache-2.0
#include "core/settling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/levels.h"
#include "platform/double_format.h"
#include "platform/platform.h"

namespace loan_balance {

// With c = units * 2^-53:
//  - While |b| >= 2^-1021 each month rounds with a relative error of at most
//    2^-53, so |b| shrinks at least by (1 - c)(1 + 2^-53), whose logarithm
//    is at most -(c - 2^-53) = -(units - 1) 2^-53. From |b| < 2^E it is below
//    2^-1021 after (E + 1021) ln 2 * 2^53 / (units - 1) months; ln 2 < 0.69315.
//  - Below 2^-1021, in the bottom frame, a month takes off exactly the
//    interest d of the level, so level d is left within ceil(len_d / d)
//    months, len_d <= L = 2^53 / units + 2, and levels are left one after
//    another, never visited again. Level 1 steps by one significand, so it
//    ends exactly at the top of level 0, where the balance stays. Either of
//    two counts bounds the months, and the smaller is taken:
//     - all levels from the highest, at most units: with 1 + 1/2 + ... + 1/n
//       < 1 + ln n, at most L (1 + ln units) + units months;
//     - levels above L first: there d > L >= 3 and d <= m c + 1/2, so a
//       month leaves at most m (1 - c) + 1/2 <= m (1 - c/2), and from below
//       2^53 they are left within 2 ln(2^53 c) / c + 1 = 2 ln(units) / c + 1
//       months; then levels up to L, at most L (1 + ln L) + L months.
//    ln n < 0.69315 * bit_width(n) throughout.
month_count months_to_settle(double balance, std::int64_t units) {
    // Phase 1 needs c clearly above the rounding error; level-band factors are far above this.
    if (units < 1024 || !std::isfinite(balance)) return 0;
    int exponent = 0;
    std::frexp(balance, &exponent);               // |balance| < 2^exponent
    const auto log_bound = [](std::uint64_t n) {  // 10^5 * (1 + ln n), rounded up
        return int128{100000} + int128{69315} * std::bit_width(n);
    };
    const int128 binades = std::max(exponent + 1021, 0);  // at most 2045: the product fits in 81 bits
    const int128 phase_1 = binades * 69315 * two_53 / (int128{100000} * (units - 1)) + 1;
    const int128 longest = two_53 / units + 2;  // L
    const int128 all_levels = longest * log_bound(static_cast<std::uint64_t>(units)) / 100000 + 1 + units;
    const int128 high_levels =
        2 * int128{69315} * std::bit_width(static_cast<std::uint64_t>(units)) * two_53 / (int128{100000} * units) + 2;
    const int128 low_levels = longest * log_bound(static_cast<std::uint64_t>(longest)) / 100000 + 1 + longest;
    return phase_1 + std::min(all_levels, high_levels + low_levels);
}

// The top of level 0 in the bottom frame, unless the balance is already
// below it, where it never moves.
double settled_balance(double balance, std::int64_t units) {
    const double rest = std::ldexp(static_cast<double>(level_low(1, units) - 1), smallest_unit_exponent);
    if (std::fabs(balance) <= rest) return balance;
    return balance < 0 ? -rest : rest;
}

// With c = units * 2^-53, u = 2^-53, a balance b of sign s and the payment
// p as that sign sees it, p' = s p: write B = |b| and D = B - p'/c, its
// distance beyond the equilibrium p'/c, exactly. Without rounding a month
// takes D to D (1 + c). While B >= 2^-1022 and B >= 2 p'/c (so D >= B/2):
//  - the product rounds to X >= B f (1 - u), f = 1 + c, so X - p' >=
//    B + c D - u B f, which is above B: c D >= c B/2 >= 512 u B > u B f;
//  - that difference rounds to B' >= (B + c D - u B f)(1 - u)
//    >= B + c D - u B f - u (B + c D), and so
//    D' = B' - p'/c >= D (1 + c - u c) - u B (1 + f)
//    >= D (1 + c - 4u - 3uc) >= D (1 + c - 5u) >= D (1 + c * 1019/1024),
//    with B <= 2D and u <= c/1024;
//  - B' > B and D' >= D, so both conditions hold again.
// D therefore grows at least by rho = 1 + c * 1019/1024 a month, and
// ln rho >= c * 1019/1024 * (1 - c/2) >= c * 1017/1024 (c <= 2^-8). From
// D >= 2^k it passes 2^1025 within (1025 - k) ln 2 * 1024 / (1017 c) months;
// then B >= D - |p'|/c >= 2^1025 - 2^106 exceeds every double: the balance
// has overflowed to s * infinity, where a finite payment keeps it (inf * f
// and inf - p' are inf, never NaN).
//
// The conditions are checked in powers of two: B >= 2^(E-1) and units >=
// 2^(w-1), so p' <= 2^(E + w - 56) gives p'/c <= 2^(E-2) <= B/2, and then
// D >= 2^(E-2); a payment p' <= 0 gives D >= B >= 2^(E-1).
month_count months_to_overflow(double balance, double payment, std::int64_t units) {
    // As for settling, c must be clearly above the rounding error, and within 2^-8 of 1.
    if (units < 1024 || units > (two_53 >> 8) || !std::isfinite(balance) ||
        std::fabs(balance) < std::numeric_limits<double>::min())
        return 0;
    int exponent = 0;
    std::frexp(balance, &exponent);  // 2^(exponent-1) <= |balance| < 2^exponent
    const double seen = balance < 0 ? -payment : payment;
    const auto width = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(units)));
    if (seen > std::ldexp(1.0, exponent + width - 56)) return 0;           // within the margin: step on
    const int distance_exponent = seen > 0 ? exponent - 2 : exponent - 1;  // k: D >= 2^k
    const int128 binades = 1025 - distance_exponent;                       // at most 2047: the product fits in 91 bits
    // binades * ln 2 / (c * 1017/1024), both sides times 10^5 * 1024, divided in two steps
    // (floor(floor(x / a) / b) = floor(x / (a b))) so that each divisor fits in 64 bits.
    constexpr std::int64_t ln_2_scaled = std::int64_t{69315} * 1024;
    constexpr std::int64_t growth_scaled = std::int64_t{100000} * 1017;  // with c = units / 2^53 apart
    return binades * ln_2_scaled * two_53 / units / growth_scaled + 1;
}

double overflowed_balance(double balance) {
    return balance < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

}  // namespace loan_balance
