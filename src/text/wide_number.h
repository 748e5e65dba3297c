// SPDX-License-Identifier: Apache-2.0
// Whole numbers of many 32-bit limbs, for the exact arithmetic behind the
// powers-of-ten table (at compile time), the writer's rare ties and the
// reader's long or hard numbers.
#ifndef LOAN_BALANCE_TEXT_WIDE_NUMBER_H
#define LOAN_BALANCE_TEXT_WIDE_NUMBER_H

#include <cstddef>
#include <cstdint>

namespace loan_balance {

template <int limb_count>
struct wide_number {
    static constexpr int capacity = limb_count;
    std::uint32_t limbs[static_cast<std::size_t>(limb_count)] = {};  // least significant first
    int used = 0;  // the limbs from this one up are 0: the numbers grow from a limb or two
};

template <int limb_count>
constexpr wide_number<limb_count> wide_number_of(std::uint64_t value) {
    wide_number<limb_count> n;
    n.limbs[0] = static_cast<std::uint32_t>(value);
    n.limbs[1] = static_cast<std::uint32_t>(value >> 32);
    n.used = 2;
    return n;
}

// n * factor + addend, in place; a carry out of the top limb is lost, so
// callers size the number for their largest result.
template <int limb_count>
constexpr void multiply(wide_number<limb_count>& n, std::uint32_t factor, std::uint32_t addend = 0) {
    std::uint64_t carry = addend;
    for (int i = 0; i < n.used; ++i) {
        const std::uint64_t product = std::uint64_t{n.limbs[i]} * factor + carry;
        n.limbs[i] = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0 && n.used < limb_count) n.limbs[n.used++] = static_cast<std::uint32_t>(carry);
}

template <int limb_count>
void multiply_by_power_of_five(wide_number<limb_count>& n, int power) {
    constexpr std::uint32_t five_to_13 = 1220703125;  // the largest power of 5 below 2^32
    for (; power >= 13; power -= 13) multiply(n, five_to_13);
    std::uint32_t rest = 1;
    for (; power > 0; --power) rest *= 5;
    multiply(n, rest);
}

// Bits shifted out of the top limb are lost, as in multiply.
template <int limb_count>
void shift_left(wide_number<limb_count>& n, int bits) {
    const int limbs = bits / 32;
    const int within = bits % 32;
    n.used = n.used + limbs + 1 < limb_count ? n.used + limbs + 1 : limb_count;
    for (int i = n.used - 1; i >= 0; --i) {
        const int from = i - limbs;
        const std::uint64_t high = from >= 0 ? n.limbs[from] : 0;
        const std::uint64_t low = from >= 1 ? n.limbs[from - 1] : 0;
        n.limbs[i] = static_cast<std::uint32_t>(((high << 32 | low) << within) >> 32);
    }
}

// The sign of a - b.
template <int limb_count>
int compare(const wide_number<limb_count>& a, const wide_number<limb_count>& b) {
    for (int i = (a.used > b.used ? a.used : b.used) - 1; i >= 0; --i)
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    return 0;
}

// The sign of a * 10^p - b * 2^g, exactly: each power of five goes to the
// side where it is a whole number, then the side with the larger power of
// two is shifted up to the other's. The caller sizes the numbers for the
// larger side after the shift.
template <int limb_count>
int compare_scaled(wide_number<limb_count> a, int p, wide_number<limb_count> b, int g) {
    multiply_by_power_of_five(p >= 0 ? a : b, p >= 0 ? p : -p);
    if (p >= g) {
        shift_left(a, p - g);
    } else {
        shift_left(b, g - p);
    }
    return compare(a, b);
}

}  // namespace loan_balance

#endif
