// SPDX-License-Identifier: Apache-2.0
// Whole numbers of many 32-bit limbs, for the exact arithmetic behind the
// powers-of-ten table (at compile time) and the writer's rare ties.
#ifndef LOAN_BALANCE_WIDE_NUMBER_H
#define LOAN_BALANCE_WIDE_NUMBER_H

#include <cstddef>
#include <cstdint>

namespace loan_balance {

template <int limb_count>
struct wide_number {
    static constexpr int capacity = limb_count;
    std::uint32_t limbs[static_cast<std::size_t>(limb_count)] = {};  // least significant first
};

// Multiplies in place; a carry out of the top limb is lost, so callers size
// the number for their largest product.
template <int limb_count>
constexpr void multiply(wide_number<limb_count>& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : n.limbs) {
        const std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

}  // namespace loan_balance

#endif
