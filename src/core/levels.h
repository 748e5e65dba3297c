// SPDX-License-Identifier: Apache-2.0
// The levels of a binade: exact integer arithmetic for a month's interest,
// shared by the long-term engine and the program that checks it against
// the floating-point unit.
//
// Within one binade a balance is +-m * 2^unit with a whole significand m.
// A factor f in [0.5, 2) differs from 1 by a whole number k of units of
// 2^-53 (above 1 these are half-ulps of f, so k is even there). The rounded
// product m * f is then m + direction * interest(m), where interest(m) is
// m * k / 2^53 rounded to the nearest whole number, a half going the way
// that makes the product even, as the unit rounds it. interest(m) never
// falls as m grows, so the significands of a binade fall into levels: level
// d is the stretch [level_low(d), level_low(d + 1)) where interest(m) == d.
#ifndef LOAN_BALANCE_CORE_LEVELS_H
#define LOAN_BALANCE_CORE_LEVELS_H

#include <cassert>
#include <cstdint>

#include "platform/double_format.h"
#include "platform/platform.h"

namespace loan_balance {

inline constexpr std::int64_t two_52 = std::int64_t{1} << fraction_bits;
inline constexpr std::int64_t two_53 = std::int64_t{1} << significand_bits;

// factor - 1 == direction * units * 2^-53, exactly: factors in [0.5, 2) are
// multiples of 2^-53, so their difference from 1 is too.
struct factor_offset {
    int direction;       // +1 growth, -1 decay, 0 a factor of exactly 1
    std::int64_t units;  // of 2^-53: half-ulps of the factor above 1, ulps below
};

// The interest of significand m (< 2^53) in whole units: m * units / 2^53
// rounded, a half to the even product. m * units < 2^53 * 2^45 fits easily.
inline std::int64_t interest_of(std::int64_t m, std::int64_t units) {
    assert(m >= 0 && m < two_53 && units >= 0 && units <= two_53 >> 8);
    const int128 scaled = static_cast<int128>(m) * units;
    const auto whole = static_cast<std::int64_t>(scaled >> 53);
    const auto rest = static_cast<std::int64_t>(scaled & (two_53 - 1));
    if (rest != two_52) return whole + (rest > two_52 ? 1 : 0);
    return whole + ((m + whole) & 1);  // m +- whole is odd: the even product is one further
}

// The first significand of level d >= 1 from (2d - 1) * 2^52 = quotient *
// units + remainder: the least m with m * units >= (2d - 1) * 2^52, where
// equality (interest exactly d - 1/2) belongs to level d only when it makes
// the product even, that is when m + d - 1 is odd.
inline std::int64_t level_low_from(std::int64_t quotient, std::int64_t remainder, std::int64_t d) {
    return remainder != 0 ? quotient + 1 : quotient + ((quotient + d) & 1);
}

// (2d - 1) * 2^52 divided by units, kept while d moves one level at a time:
// the dividend moves by 2^53, whose own quotient and remainder are fixed.
struct level_boundary {
    std::int64_t d;
    std::int64_t quotient;
    std::int64_t remainder;
};

inline level_boundary boundary_of_level(std::int64_t d, std::int64_t units) {
    const int128 boundary = static_cast<int128>(2 * d - 1) << 52;
    return {d, static_cast<std::int64_t>(boundary / units), static_cast<std::int64_t>(boundary % units)};
}

inline std::int64_t low_of(const level_boundary& b) { return level_low_from(b.quotient, b.remainder, b.d); }

// The first significand of level d >= 1.
inline std::int64_t level_low(std::int64_t d, std::int64_t units) { return low_of(boundary_of_level(d, units)); }

}  // namespace loan_balance

#endif
