// SPDX-License-Identifier: Apache-2.0
#include "text/powers_of_ten.h"

#include <array>
#include <bit>
#include <cstdint>

#include "text/wide_number.h"

namespace loan_balance {
namespace {

// Up to 33 * 32 bits: 2^1024 and 5^329 < 2^765 both fit.
using table_number = wide_number<33>;

constexpr void divide(table_number& n, std::uint32_t divisor) {  // rounds down
    std::uint64_t remainder = 0;
    for (int i = table_number::capacity - 1; i >= 0; --i) {
        const std::uint64_t part = (remainder << 32) | n.limbs[i];
        n.limbs[i] = static_cast<std::uint32_t>(part / divisor);
        remainder = part % divisor;
    }
}

// The leading 128 bits, rounded down; shorter numbers are shifted up exactly.
// Limb by limb, which keeps compile-time evaluation within its step limits.
constexpr power_of_ten leading_bits(const table_number& n) {
    int top = table_number::capacity - 1;
    while (n.limbs[top] == 0) --top;                   // n is never 0 here
    const int shift = std::countl_zero(n.limbs[top]);  // puts the leading 1 at bit 31 of its limb
    // Four limbs of n shifted left by `shift`, highest first.
    std::uint64_t window[4] = {};
    for (int k = 0; k < 4; ++k) {
        const int index = top - k;
        const std::uint64_t limb = index >= 0 ? n.limbs[index] : 0;
        const std::uint64_t next = index >= 1 ? n.limbs[index - 1] : 0;
        window[k] = ((limb << 32 | next) << shift >> 32) & 0xffffffff;
    }
    return {window[0] << 32 | window[1], window[2] << 32 | window[3]};
}

// 10^q = 5^q * 2^q shares the significand of 5^q. For q >= 0 that is 5^q
// itself. For q < 0 it is floor(2^1024 / 5^-q), divided down one 5 at a time
// (floor(floor(x) / 5) == floor(x / 5)); 2^1024 / 5^342 still has 229 bits,
// more than the 128 kept.
constexpr std::array<power_of_ten, count_of_powers_of_ten> make_powers_of_ten() noexcept {
    std::array<power_of_ten, count_of_powers_of_ten> table{};
    table_number power = wide_number_of<table_number::capacity>(1);
    for (int q = 0; q <= largest_power_of_ten; ++q) {
        table[static_cast<std::size_t>(q - smallest_power_of_ten)] = leading_bits(power);
        multiply(power, 5);
    }
    table_number reciprocal;
    reciprocal.limbs[32] = 1;  // 2^1024
    reciprocal.used = 33;      // and division only shrinks it
    for (int q = -1; q >= smallest_power_of_ten; --q) {
        divide(reciprocal, 5);
        table[static_cast<std::size_t>(q - smallest_power_of_ten)] = leading_bits(reciprocal);
    }
    return table;
}

}  // namespace

constinit const std::array<power_of_ten, count_of_powers_of_ten> powers_of_ten = make_powers_of_ten();

}  // namespace loan_balance
