// SPDX-License-Identifier: Apache-2.0
// The IEEE-754 binary64 format of double, named once for every layer: a
// double is sign, 11 exponent bits and 52 fraction bits; a normal one is
// (2^52 + fraction) * 2^(biased exponent - 1075), a subnormal one
// fraction * 2^-1074.
#ifndef LOAN_BALANCE_PLATFORM_DOUBLE_FORMAT_H
#define LOAN_BALANCE_PLATFORM_DOUBLE_FORMAT_H

#include <cstdint>
#include <limits>

namespace loan_balance {

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "doubles must be IEEE-754 binary64");

inline constexpr int significand_bits = 53;  // the hidden bit and the fraction
inline constexpr int fraction_bits = significand_bits - 1;
inline constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_bits) - 1;
inline constexpr std::uint64_t hidden_bit = std::uint64_t{1} << fraction_bits;
inline constexpr int exponent_bias = 1023;
inline constexpr int biased_exponent_of_specials = 2047;  // all ones: infinities and NaNs
inline constexpr std::uint64_t infinity_bits = std::uint64_t{biased_exponent_of_specials} << fraction_bits;
// The exponent of the last place of a normal double, less its biased exponent.
inline constexpr int unit_exponent_offset = exponent_bias + fraction_bits;  // 1075
// 2^-1074: the smallest subnormal, and the unit of the lowest binade and the subnormals alike.
inline constexpr int smallest_unit_exponent = 1 - unit_exponent_offset;

static_assert(smallest_unit_exponent == std::numeric_limits<double>::min_exponent - significand_bits);

}  // namespace loan_balance

#endif
