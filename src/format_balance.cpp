// SPDX-License-Identifier: Apache-2.0
// Six significant digits in printf's %g form, exactly as printf rounds them
// (half to even on the exact binary value), without printf or to_chars.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "loan_balance.h"
#include "platform.h"
#include "powers_of_ten.h"

namespace loan_balance {
namespace {

// A whole number of up to 36 * 32 bits, for the rare exact comparisons. The
// largest needed is about 2^54 * 5^329 < 2^819.
struct exact_number {
    static constexpr int capacity = 36;
    std::uint32_t limbs[capacity] = {};  // least significant first
};

exact_number exact(std::uint64_t value) {
    exact_number n;
    n.limbs[0] = static_cast<std::uint32_t>(value);
    n.limbs[1] = static_cast<std::uint32_t>(value >> 32);
    return n;
}

void multiply(exact_number& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : n.limbs) {
        const std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

void multiply_by_power_of_five(exact_number& n, int power) {
    constexpr std::uint32_t five_to_13 = 1220703125;  // the largest power of 5 below 2^32
    for (; power >= 13; power -= 13) multiply(n, five_to_13);
    std::uint32_t rest = 1;
    for (; power > 0; --power) rest *= 5;
    multiply(n, rest);
}

void shift_left(exact_number& n, int bits) {
    const int limbs = bits / 32;
    const int within = bits % 32;
    for (int i = exact_number::capacity - 1; i >= 0; --i) {
        const int from = i - limbs;
        const std::uint64_t high = from >= 0 ? n.limbs[from] : 0;
        const std::uint64_t low = from >= 1 ? n.limbs[from - 1] : 0;
        n.limbs[i] = static_cast<std::uint32_t>(((high << 32 | low) << within) >> 32);
    }
}

int compare(const exact_number& a, const exact_number& b) {
    for (int i = exact_number::capacity - 1; i >= 0; --i)
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    return 0;
}

// The sign of m * 2^e * 10^q - (n + 1/2), found exactly: compares
// 2m * 5^q * 2^(e+q) with 2n + 1, moving each factor to the side where it is
// a whole number.
int compare_with_half_above(std::uint64_t m, int e, int q, std::uint32_t n) {
    exact_number left = exact(m);
    exact_number right = exact(std::uint64_t{2} * n + 1);
    multiply(left, 2);
    if (q >= 0) multiply_by_power_of_five(left, q);
    else multiply_by_power_of_five(right, -q);
    if (e + q >= 0) shift_left(left, e + q);
    else shift_left(right, -(e + q));
    return compare(left, right);
}

// round(m * 2^e * 10^q), half to even, for m with its top bit set and a
// result known to lie in [10^5, 2 * 10^6]. The product of m and 10^q's
// significand is at least 2^190 and the result lies in [2^16, 2^21), so the
// point sits between 169 and 175 bits up: 42 to 47 bits into the high word.
std::uint32_t scale_and_round(std::uint64_t m, int e, int q) {
    const int point = 127 - e - binary_exponent_of_ten(q) - 128;
    const rounded_product rounded =
        round_product(multiply_by_power_of_ten(m, q), point, power_of_ten_is_exact(q));
    auto whole = static_cast<std::uint32_t>(rounded.value);
    if (!rounded.certain) {  // within 2^64 units below one half: decide exactly
        const int side = compare_with_half_above(m, e, q, whole);
        whole += side > 0 || (side == 0 && (whole & 1) != 0) ? 1 : 0;
    }
    return whole;
}

struct six_digits {
    std::uint32_t digits;  // in [10^5, 10^6)
    int exponent;          // of the first digit: the value is digits * 10^(exponent - 5)
};

// Rounds m * 2^e (m with its top bit set) to six significant digits. The
// value lies in [2^(e+63), 2^(e+64)), so its decimal exponent is the estimate
// from the binary one, or one more; the second case shows as a rounded result
// of seven digits and is rounded again from the value itself, never from the
// first result (that would round twice).
six_digits round_to_six_digits(std::uint64_t m, int e) {
    int exponent = decimal_exponent_of_two(e + 63);
    std::uint32_t digits = scale_and_round(m, e, 5 - exponent);
    if (digits >= 1000000) {
        ++exponent;
        digits = scale_and_round(m, e, 5 - exponent);
    }
    return {digits, exponent};
}

constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void write_pair(char* out, std::uint32_t pair) { std::memcpy(out, &digit_pairs[2 * pair], 2); }

// The six digits of d < 10^6 as three pairs, split by multiplication:
//  d * 429497 / 2^32 exceeds d / 10^4 by less than 0.00007 for d < 10^6,
//  and d / 10^4 has a fraction of at most 0.9999, so the floor is d / 10^4;
//  r * 5243 / 2^19 exceeds r / 100 by less than 0.0023 for r < 10^4, and
//  r / 100 has a fraction of at most 0.99, so the floor is r / 100.
void write_six_digits(char* out, std::uint32_t d) {
    const auto high = static_cast<std::uint32_t>((std::uint64_t{d} * 429497) >> 32);
    const std::uint32_t rest = d - high * 10000;
    const std::uint32_t middle = (rest * 5243) >> 19;
    write_pair(out, high);
    write_pair(out + 2, middle);
    write_pair(out + 4, rest - middle * 100);
}

// How many of the six digits are left once trailing zeros are dropped.
int significant_count(const char* digits) {
    int count = 6;
    while (digits[count - 1] == '0') --count;  // the first digit is never 0
    return count;
}

// %g's layout: plain decimals for exponents -4 to 5, else d.ddddde+XX.
std::size_t write_six_digits_as_g(six_digits value, char* out) {
    char digits[8];
    write_six_digits(digits, value.digits);
    const int count = significant_count(digits);
    const int exponent = value.exponent;
    if (exponent >= 0 && exponent <= 5) {
        const int whole = exponent + 1;
        std::memcpy(out, digits, 6);
        if (count <= whole) return static_cast<std::size_t>(whole);
        out[whole] = '.';
        std::memcpy(out + whole + 1, digits + whole, 5);
        return static_cast<std::size_t>(count + 1);
    }
    if (exponent < 0 && exponent >= -4) {
        std::memcpy(out, "0.000", 5);
        std::memcpy(out + 1 - exponent, digits, 6);
        return static_cast<std::size_t>(1 - exponent + count);
    }
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, 5);
    char* at = out + (count > 1 ? count + 1 : 1);
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) {  // at most 324
        const std::uint32_t hundreds = magnitude >= 300 ? 3 : magnitude >= 200 ? 2 : 1;
        *at++ = static_cast<char>('0' + hundreds);
        magnitude -= hundreds * 100;
    }
    write_pair(at, magnitude);
    return static_cast<std::size_t>(at + 2 - out);
}

}  // namespace

std::size_t format_balance(double balance, char* out) {
    const auto bits = std::bit_cast<std::uint64_t>(balance);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const bool negative = (bits >> 63) != 0;
    if (biased_exponent == 0x7ff && fraction != 0) {
        // A NaN's sign bit carries no meaning for a balance, so it never prints.
        std::memcpy(out, "nan", 3);
        return 3;
    }
    char* at = out;
    if (negative) *at++ = '-';
    if (biased_exponent == 0x7ff) {
        std::memcpy(at, "inf", 3);
        return static_cast<std::size_t>(at + 3 - out);
    }
    if (biased_exponent == 0 && fraction == 0) {
        *at = '0';
        return static_cast<std::size_t>(at + 1 - out);
    }
    // balance = +-significand * 2^exponent; subnormals have no hidden bit.
    std::uint64_t significand = biased_exponent != 0 ? fraction | (std::uint64_t{1} << 52) : fraction;
    int exponent = biased_exponent != 0 ? biased_exponent - 1075 : -1074;
    const int normalize = std::countl_zero(significand);
    significand <<= normalize;
    exponent -= normalize;
    const six_digits rounded = round_to_six_digits(significand, exponent);
    return static_cast<std::size_t>(at - out) + write_six_digits_as_g(rounded, at);
}

}  // namespace loan_balance
