// SPDX-License-Identifier: Apache-2.0
#include "powers_of_ten.h"

#include <array>
#include <cstdint>

namespace loan_balance {
namespace {

// A whole number of up to 33 * 32 bits with the little arithmetic the table
// needs, all of it usable at compile time.
struct wide_number {
    static constexpr int capacity = 33;
    std::uint32_t limbs[capacity] = {};  // least significant first
};

constexpr void multiply(wide_number& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : n.limbs) {
        const std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

constexpr void divide(wide_number& n, std::uint32_t divisor) {  // rounds down
    std::uint64_t remainder = 0;
    for (int i = wide_number::capacity - 1; i >= 0; --i) {
        const std::uint64_t part = (remainder << 32) | n.limbs[i];
        n.limbs[i] = static_cast<std::uint32_t>(part / divisor);
        remainder = part % divisor;
    }
}

constexpr int bit_length(const wide_number& n) {
    for (int i = wide_number::capacity - 1; i >= 0; --i)
        for (int bit = 31; bit >= 0; --bit)
            if ((n.limbs[i] >> bit) & 1) return i * 32 + bit + 1;
    return 0;
}

constexpr bool bit_at(const wide_number& n, int position) {
    return position >= 0 && ((n.limbs[position / 32] >> (position % 32)) & 1) != 0;
}

// The leading 128 bits, rounded down; shorter numbers are shifted up exactly.
constexpr power_of_ten leading_bits(const wide_number& n) {
    const int top = bit_length(n) - 1;
    power_of_ten p{0, 0};
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = bit_at(n, top - i) ? 1 : 0;
        if (i < 64) p.high = (p.high << 1) | bit;
        else p.low = (p.low << 1) | bit;
    }
    return p;
}

// 10^q = 5^q * 2^q shares the significand of 5^q. For q >= 0 that is 5^q
// itself. For q < 0 it is floor(2^1024 / 5^-q), divided down one 5 at a time
// (floor(floor(x) / 5) == floor(x / 5)); 2^1024 / 5^342 still has 229 bits,
// more than the 128 kept.
constexpr std::array<power_of_ten, count_of_powers_of_ten> make_powers_of_ten() {
    std::array<power_of_ten, count_of_powers_of_ten> table{};
    wide_number power;
    power.limbs[0] = 1;
    for (int q = 0; q <= largest_power_of_ten; ++q) {
        table[static_cast<std::size_t>(q - smallest_power_of_ten)] = leading_bits(power);
        multiply(power, 5);
    }
    wide_number reciprocal;
    reciprocal.limbs[32] = 1;  // 2^1024
    for (int q = -1; q >= smallest_power_of_ten; --q) {
        divide(reciprocal, 5);
        table[static_cast<std::size_t>(q - smallest_power_of_ten)] = leading_bits(reciprocal);
    }
    return table;
}

}  // namespace

constinit const std::array<power_of_ten, count_of_powers_of_ten> powers_of_ten = make_powers_of_ten();

}  // namespace loan_balance
