// SPDX-License-Identifier: Apache-2.0
// Verifies the constants that scale between binary and decimal exponents,
// with exact integer arithmetic of its own:
//   - every table entry T of 10^q is normalised (2^127 <= T < 2^128) and is
//     10^q's significand rounded down: T * 2^(b-127) <= 10^q < (T+1) * 2^(b-127)
//     with b = binary_exponent_of_ten(q), which also proves b = floor(log2 10^q);
//   - entries are exact exactly where the writer treats them as exact;
//   - decimal_exponent_of_two(e) = floor(e * log10 2) for every binary
//     exponent the writer asks about, subnormals' included.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "text/powers_of_ten.h"

namespace {

// Whole numbers as base-2^32 digits, least significant first.
using number = std::vector<std::uint32_t>;

number from(std::uint64_t value) {
    return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

number times(number n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& digit : n) {
        carry += std::uint64_t{digit} * factor;
        digit = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    if (carry != 0) n.push_back(static_cast<std::uint32_t>(carry));
    return n;
}

number times_power(number n, std::uint32_t base, int exponent) {
    for (int i = 0; i < exponent; ++i) n = times(n, base);
    return n;
}

number plus_one(number n) {
    for (auto& digit : n)
        if (++digit != 0) return n;
    n.push_back(1);
    return n;
}

int compare(number a, number b) {
    while (!a.empty() && a.back() == 0) a.pop_back();
    while (!b.empty() && b.back() == 0) b.pop_back();
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// x * 2^a compared with y * 2^b, the powers of two moved where they stay whole.
int compare_scaled(const number& x, int a, const number& y, int b) {
    const int lowest = a < b ? a : b;
    return compare(times_power(x, 2, a - lowest), times_power(y, 2, b - lowest));
}

// Where T * 2^(b-127) stands against 10^q = 5^q * 2^q: for q < 0 the 5^-q
// moves to T's side.
int compare_with_power_of_ten(const number& t, int b, int q) {
    if (q >= 0) return compare_scaled(t, b - 127, times_power(from(1), 5, q), q);
    return compare_scaled(times_power(t, 5, -q), b - 127, from(1), q);
}

bool table_entry_is_right(int q) {
    const loan_balance::power_of_ten& entry = loan_balance::power_of_ten_at(q);
    if ((entry.high >> 63) == 0) return false;
    number t = from(entry.low);
    t.push_back(static_cast<std::uint32_t>(entry.high));
    t.push_back(static_cast<std::uint32_t>(entry.high >> 32));
    const int b = loan_balance::binary_exponent_of_ten(q);
    const int below = compare_with_power_of_ten(t, b, q);
    const bool exact = below == 0;
    const bool expected_exact = q >= 0 && q <= loan_balance::largest_exact_power_of_ten;
    return below <= 0 && compare_with_power_of_ten(plus_one(t), b, q) > 0 && exact == expected_exact;
}

// 10^x <= 2^e < 10^(x+1): 2^e is 1 * 2^((e+127)-127).
bool decimal_exponent_is_right(int e) {
    const int x = loan_balance::decimal_exponent_of_two(e);
    return compare_with_power_of_ten(from(1), e + 127, x) >= 0 &&
           compare_with_power_of_ten(from(1), e + 127, x + 1) < 0;
}

}  // namespace

int main() {
    int wrong = 0;
    for (int q = loan_balance::smallest_power_of_ten; q <= loan_balance::largest_power_of_ten; ++q) {
        if (!table_entry_is_right(q) && wrong++ < 10) std::printf("table entry for 10^%d is wrong\n", q);
    }
    std::printf("powers of ten 10^%d to 10^%d: %s\n", loan_balance::smallest_power_of_ten,
                loan_balance::largest_power_of_ten, wrong == 0 ? "right" : "WRONG");
    int wrong_exponents = 0;
    for (int e = -1140; e <= 1090; ++e) {
        if (!decimal_exponent_is_right(e) && wrong_exponents++ < 10)
            std::printf("decimal_exponent_of_two(%d) is wrong\n", e);
    }
    std::printf("decimal exponents of 2^-1140 to 2^1090: %s\n", wrong_exponents == 0 ? "right" : "WRONG");
    return wrong == 0 && wrong_exponents == 0 ? 0 : 1;
}
