// SPDX-License-Identifier: Apache-2.0
// 128-bit integers as two 64-bit words, for targets whose compiler has no
// __int128 (every 32-bit target). Only what the calculation asks of them:
// +, -, *, shifts, comparisons, bitwise and/or, division by a divisor that
// fits in 64 bits, and conversions. Signed values are two's complement and
// wrap as unsigned arithmetic does; division truncates toward zero and the
// remainder takes the dividend's sign, as for built-in integers.
#ifndef LOAN_BALANCE_PLATFORM_TWO_WORD_INTEGERS_H
#define LOAN_BALANCE_PLATFORM_TWO_WORD_INTEGERS_H

#include <bit>
#include <cassert>
#include <compare>
#include <cstdint>
#include <type_traits>

namespace loan_balance {

struct two_words {
    std::uint64_t high;
    std::uint64_t low;
};

// The full product of two 64-bit words from four 32-bit products.
constexpr two_words multiply_words(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_low = a & 0xffffffff, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xffffffff, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    // The middle column: at most 3 * (2^32 - 1), no overflow.
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xffffffff) + (low_high & 0xffffffff);
    return {a_high * b_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xffffffff)};
}

// (high * 2^64 + low) / divisor for high < divisor: the quotient fits in 64
// bits. Two quotient digits of 32 bits, each estimated from the divisor's
// leading 32 bits and corrected at most twice (long division with a
// normalised divisor).
constexpr std::uint64_t divide_words(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                     std::uint64_t& remainder) {
    assert(high < divisor);
    constexpr std::uint64_t base = std::uint64_t{1} << 32;
    const int shift = std::countl_zero(divisor);
    divisor <<= shift;
    const std::uint64_t divisor_high = divisor >> 32, divisor_low = divisor & 0xffffffff;
    const std::uint64_t top = shift == 0 ? high : (high << shift) | (low >> (64 - shift));
    const std::uint64_t rest = low << shift;
    const std::uint64_t rest_high = rest >> 32, rest_low = rest & 0xffffffff;
    const auto digit = [&](std::uint64_t dividend, std::uint64_t next) {
        std::uint64_t q = dividend / divisor_high;
        std::uint64_t r = dividend - q * divisor_high;
        while (q >= base || q * divisor_low > ((r << 32) | next)) {
            --q;
            r += divisor_high;
            if (r >= base) break;
        }
        return q;
    };
    const std::uint64_t q1 = digit(top, rest_high);
    const std::uint64_t middle = (top << 32) + rest_high - q1 * divisor;  // below the divisor: wraps to it
    const std::uint64_t q0 = digit(middle, rest_low);
    remainder = ((middle << 32) + rest_low - q0 * divisor) >> shift;
    return (q1 << 32) | q0;
}

// The words are open, as a built-in integer's bits are.
template <bool is_signed>
struct two_word_integer {
    std::uint64_t high = 0;  // NOLINT(misc-non-private-member-variables-in-classes)
    std::uint64_t low = 0;   // NOLINT(misc-non-private-member-variables-in-classes)

    constexpr two_word_integer() = default;
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr two_word_integer(T value)  // NOLINT: converts implicitly, as built-in integers do
        : high(std::is_signed_v<T> && value < 0 ? ~std::uint64_t{0} : 0), low(static_cast<std::uint64_t>(value)) {}
    // Truncates toward zero; the magnitude must be below 2^127.
    constexpr explicit two_word_integer(double value) {
        const bool negative = value < 0;
        const double magnitude = negative ? -value : value;
        const double top = static_cast<double>(static_cast<std::uint64_t>(magnitude * 0x1p-64));
        high = static_cast<std::uint64_t>(top);
        low = static_cast<std::uint64_t>(magnitude - top * 0x1p64);  // exact: below 2^64 and whole above 2^53
        if (negative) *this = -*this;
    }
    constexpr two_word_integer(const two_word_integer<!is_signed>& other) : high(other.high), low(other.low) {}

    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr explicit operator T() const {
        return static_cast<T>(low);
    }
    // For reports: rounds twice when the value needs more than 64 bits.
    constexpr explicit operator double() const {
        if (is_signed && high == (static_cast<std::int64_t>(low) < 0 ? ~std::uint64_t{0} : 0))
            return static_cast<double>(static_cast<std::int64_t>(low));  // fits in 64 bits: one rounding
        if (!is_signed && high == 0) return static_cast<double>(low);
        const double top = is_signed ? static_cast<double>(static_cast<std::int64_t>(high)) : static_cast<double>(high);
        return top * 0x1p64 + static_cast<double>(low);
    }

    constexpr bool negative() const { return is_signed && (high >> 63) != 0; }

    friend constexpr two_word_integer operator-(const two_word_integer& a) { return two_word_integer{} - a; }
    friend constexpr two_word_integer operator+(const two_word_integer& a, const two_word_integer& b) {
        const std::uint64_t sum = a.low + b.low;
        return from_words(a.high + b.high + (sum < a.low ? 1 : 0), sum);
    }
    friend constexpr two_word_integer operator-(const two_word_integer& a, const two_word_integer& b) {
        return from_words(a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low);
    }
    // The low 128 bits of the product, which two's complement shares with unsigned.
    friend constexpr two_word_integer operator*(const two_word_integer& a, const two_word_integer& b) {
        const two_words lows = multiply_words(a.low, b.low);
        return from_words(lows.high + a.high * b.low + a.low * b.high, lows.low);
    }
    friend constexpr two_word_integer operator/(const two_word_integer& a, const two_word_integer& b) {
        return divide(a, b).quotient;
    }
    friend constexpr two_word_integer operator%(const two_word_integer& a, const two_word_integer& b) {
        return divide(a, b).remainder;
    }
    friend constexpr two_word_integer operator&(const two_word_integer& a, const two_word_integer& b) {
        return from_words(a.high & b.high, a.low & b.low);
    }
    friend constexpr two_word_integer operator|(const two_word_integer& a, const two_word_integer& b) {
        return from_words(a.high | b.high, a.low | b.low);
    }
    friend constexpr two_word_integer operator<<(const two_word_integer& a, int shift) {
        assert(shift >= 0 && shift < 128);
        if (shift == 0) return a;
        if (shift >= 64) return from_words(a.low << (shift - 64), 0);
        return from_words((a.high << shift) | (a.low >> (64 - shift)), a.low << shift);
    }
    // Arithmetic for signed values: rounds toward minus infinity.
    friend constexpr two_word_integer operator>>(const two_word_integer& a, int shift) {
        assert(shift >= 0 && shift < 128);
        const std::uint64_t fill = a.negative() ? ~std::uint64_t{0} : 0;
        if (shift == 0) return a;
        if (shift >= 64)
            return from_words(fill, shift == 64 ? a.high : (a.high >> (shift - 64)) | (fill << (128 - shift)));
        return from_words((a.high >> shift) | (fill << (64 - shift)), (a.low >> shift) | (a.high << (64 - shift)));
    }
    friend constexpr bool operator==(const two_word_integer& a, const two_word_integer& b) {
        return a.high == b.high && a.low == b.low;
    }
    friend constexpr std::strong_ordering operator<=>(const two_word_integer& a, const two_word_integer& b) {
        if (a.high != b.high) {
            if constexpr (is_signed) return static_cast<std::int64_t>(a.high) <=> static_cast<std::int64_t>(b.high);
            return a.high <=> b.high;
        }
        return a.low <=> b.low;
    }
    constexpr two_word_integer& operator+=(const two_word_integer& b) { return *this = *this + b; }
    constexpr two_word_integer& operator-=(const two_word_integer& b) { return *this = *this - b; }
    constexpr two_word_integer& operator++() { return *this = *this + 1; }

    static constexpr two_word_integer from_words(std::uint64_t high_word, std::uint64_t low_word) {
        two_word_integer result;
        result.high = high_word;
        result.low = low_word;
        return result;
    }

    struct division {
        two_word_integer quotient;
        two_word_integer remainder;
    };

    // Divisors fit in 64 bits (as a magnitude), which is all the calculation
    // divides by; a dividend that does too takes the 64-bit instruction.
    static constexpr division divide(const two_word_integer& a, const two_word_integer& b) {
        const bool negative_dividend = a.negative();
        const bool negative_divisor = b.negative();
        const two_word_integer<false> n = negative_dividend ? -a : a;
        const two_word_integer<false> d = negative_divisor ? -b : b;
        assert(d.high == 0 && d.low != 0);
        two_word_integer<false> quotient, remainder;
        if (n.high == 0) {
            quotient.low = n.low / d.low;
            remainder.low = n.low % d.low;
        } else {
            quotient.high = n.high / d.low;
            std::uint64_t rest = 0;
            quotient.low = divide_words(n.high % d.low, n.low, d.low, rest);
            remainder.low = rest;
        }
        two_word_integer q = quotient, r = remainder;
        if (negative_dividend != negative_divisor) q = -q;
        if (negative_dividend) r = -r;
        return {q, r};
    }
};

using two_word_int = two_word_integer<true>;
using two_word_uint = two_word_integer<false>;

}  // namespace loan_balance

#endif
