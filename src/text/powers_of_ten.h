// SPDX-License-Identifier: Apache-2.0
// Powers of ten as 128-bit significands, for scaling between binary and
// decimal exponents in both directions: writing balances and reading rates.
#ifndef LOAN_BALANCE_TEXT_POWERS_OF_TEN_H
#define LOAN_BALANCE_TEXT_POWERS_OF_TEN_H

#include <array>
#include <cassert>
#include <cstdint>

#include "platform/platform.h"

namespace loan_balance {

// 10^q is about (high * 2^64 + low) * 2^(binary_exponent_of_ten(q) - 127),
// with the top bit of high set. The significand is 10^q's rounded down, so
// it is exact where 10^q's odd part 5^q fits in 128 bits (0 <= q <= 55) and
// falls short by less than one unit everywhere else.
struct power_of_ten {
    std::uint64_t high;
    std::uint64_t low;
};

// 10^0 to 10^19, every power of ten a 64-bit whole number holds.
inline constexpr std::uint64_t powers_of_ten_below_2_64[] = {1,
                                                             10,
                                                             100,
                                                             1000,
                                                             10000,
                                                             100000,
                                                             1000000,
                                                             10000000,
                                                             100000000,
                                                             1000000000,
                                                             10000000000,
                                                             100000000000,
                                                             1000000000000,
                                                             10000000000000,
                                                             100000000000000,
                                                             1000000000000000,
                                                             10000000000000000,
                                                             100000000000000000,
                                                             1000000000000000000,
                                                             10000000000000000000u};

inline constexpr int smallest_power_of_ten = -342;  // below it even 10^19 digits give zero
inline constexpr int largest_power_of_ten = 329;    // the writer scales 5e-324 up by it
inline constexpr int largest_exact_power_of_ten = 55;

inline constexpr int count_of_powers_of_ten = largest_power_of_ten - smallest_power_of_ten + 1;
extern const std::array<power_of_ten, count_of_powers_of_ten> powers_of_ten;

inline const power_of_ten& power_of_ten_at(int q) {
    return powers_of_ten[static_cast<unsigned>(q - smallest_power_of_ten)];
}

// floor(q * log2(10)): 217706 / 2^16 is log2(10) to within 1.5e-7, close
// enough to keep the floor exact over the table (checked by the verify program).
constexpr int binary_exponent_of_ten(int q) {
    assert(q >= smallest_power_of_ten && q <= largest_power_of_ten);
    return (q * 217706) >> 16;
}

// floor(e * log10(2)): 78913 / 2^18 is log10(2) to within 1.3e-7, close
// enough to keep the floor exact for every double's binary exponent,
// subnormals' included (checked by the verify program over [-1140, 1090]).
constexpr int decimal_exponent_of_two(int e) {
    assert(e >= -1140 && e <= 1090);
    return (e * 78913) >> 18;
}

// m times the significand of 10^q, whole: 192 bits, high word first. It
// falls short of m times 10^q's true significand by less than m units of
// its last bit, and by nothing where the table is exact.
struct scaled_product {
    std::uint64_t high, middle, low;
};

inline scaled_product multiply_by_power_of_ten(std::uint64_t m, int q) {
    const power_of_ten& t = power_of_ten_at(q);
    const uint128 upper = static_cast<uint128>(m) * t.high;
    const uint128 lower = static_cast<uint128>(m) * t.low;
    const uint128 middle = (lower >> 64) + static_cast<std::uint64_t>(upper);
    return {static_cast<std::uint64_t>(upper >> 64) + static_cast<std::uint64_t>(middle >> 64),
            static_cast<std::uint64_t>(middle), static_cast<std::uint64_t>(lower)};
}

inline bool power_of_ten_is_exact(int q) { return q >= 0 && q <= largest_exact_power_of_ten; }

// The product P divided by 2^(128 + point), 0 < point < 64, rounded half to
// even as the true product would round. The true product lies in
// [P, P + 2^64), or is P when `exact`, so the rounding is certain except
// where P's fraction lies within 2^64 units below one half; there
// `certain` is false and the caller decides some other, exact way.
struct rounded_product {
    std::uint64_t value;
    bool certain;
};

inline rounded_product round_product(const scaled_product& p, int point, bool exact) {
    assert(point > 0 && point < 64);  // the point falls inside the high word
    const std::uint64_t whole = p.high >> point;
    const std::uint64_t fraction = p.high & ((std::uint64_t{1} << point) - 1);  // its leading bits
    const std::uint64_t half = std::uint64_t{1} << (point - 1);
    // Up above one half; at exactly one half in P, up unless it is a true tie
    // (nothing cut off) and the whole is even already. Written with & and |,
    // not && and ||: which way a value rounds is a coin toss to a branch.
    const auto bit = [](bool b) { return static_cast<std::uint64_t>(b); };
    const std::uint64_t cut_off = bit((p.middle | p.low) != 0) | bit(!exact);
    const std::uint64_t up = bit(fraction > half) | (bit(fraction == half) & (cut_off | (whole & 1)));
    const std::uint64_t near_half = bit(fraction == half - 1) & bit(p.middle == ~std::uint64_t{0});
    return {whole + up, exact || near_half == 0};
}

}  // namespace loan_balance

#endif
