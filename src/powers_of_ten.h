// SPDX-License-Identifier: Apache-2.0
// Powers of ten as 128-bit significands, for scaling between binary and
// decimal exponents in both directions: writing balances and reading rates.
#ifndef LOAN_BALANCE_POWERS_OF_TEN_H
#define LOAN_BALANCE_POWERS_OF_TEN_H

#include <array>
#include <cstdint>

namespace loan_balance {

// 10^q is about (high * 2^64 + low) * 2^(binary_exponent_of_ten(q) - 127),
// with the top bit of high set. The significand is 10^q's rounded down, so
// it is exact where 10^q's odd part 5^q fits in 128 bits (0 <= q <= 55) and
// falls short by less than one unit everywhere else.
struct power_of_ten {
    std::uint64_t high;
    std::uint64_t low;
};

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
constexpr int binary_exponent_of_ten(int q) { return (q * 217706) >> 16; }

// floor(e * log10(2)): 78913 / 2^18 is log10(2) to within 1.3e-7, close
// enough to keep the floor exact for every double's binary exponent,
// subnormals' included (checked by the verify program).
constexpr int decimal_exponent_of_two(int e) { return (e * 78913) >> 18; }

}  // namespace loan_balance

#endif
