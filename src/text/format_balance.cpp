// SPDX-License-Identifier: Apache-2.0
// Six significant digits in printf's %g form, exactly as printf rounds them
// (half to even on the exact binary value), without printf or to_chars.
#include "text/format_balance.h"

#include <loan_balance.h>

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/double_format.h"
#include "platform/platform.h"
#include "text/powers_of_ten.h"
#include "text/wide_number.h"

namespace loan_balance {
namespace {

// Up to 36 * 32 bits, for the rare exact comparisons. The largest number
// needed is m * 5^q with m < 2^64 (normalised) and q <= 329, below
// 2^64 * 2^765 = 2^829, or the other side of the comparison shifted up to
// it, which lies within a factor of two of it.
using exact_number = wide_number<36>;
static_assert(exact_number::capacity * 32 >= 830);

// The sign of m * 2^e * 10^q - (n + 1/2), found exactly.
int compare_with_half_above(std::uint64_t m, int e, int q, std::uint32_t n) {
    // The common case is cheap: a whole balance of seven digits or more whose
    // dropped digits may be a tie. Its value fits in 64 bits and 10^-q does too
    // (q >= -19), so the dropped part, value mod 10^-q, compares with half of
    // 10^-q in 128-bit arithmetic. n is value / 10^-q, as the value lies
    // within 2^-64 of n + 1/2, far from a whole number, so the dropped part
    // takes one multiplication: a division took 1% of a run on a book of
    // whole balances, a tenth of which are ties.
    if (q < 0 && q >= -19 && e <= 0 && e > -64 && (m & ((std::uint64_t{1} << -e) - 1)) == 0) {
        const std::uint64_t unit = powers_of_ten_below_2_64[-q];
        const std::uint64_t value = m >> -e;
        const std::uint64_t dropped = value - std::uint64_t{n} * unit;
        assert(dropped == value % unit);
        const uint128 twice_dropped = static_cast<uint128>(dropped) * 2;
        return twice_dropped < unit ? -1 : twice_dropped > unit ? 1 : 0;
    }
    // m * 2^e * 10^q against (2n + 1) * 2^-1, with 2^e moved to the right.
    return compare_scaled(wide_number_of<exact_number::capacity>(m), q,
                          wide_number_of<exact_number::capacity>(std::uint64_t{2} * n + 1), -1 - e);
}

// The rounding scale_and_round leaves over when the high word alone cannot
// decide it: the whole product, and exact arithmetic for a near tie.
LOAN_BALANCE_NOINLINE std::uint32_t round_near_half(std::uint64_t m, int e, int q, int point) {
    const rounded_product rounded = round_product(multiply_by_power_of_ten(m, q), point, power_of_ten_is_exact(q));
    auto whole = static_cast<std::uint32_t>(rounded.value);
    if (!rounded.certain) {  // within 2^64 units below one half: decide exactly
        const int side = compare_with_half_above(m, e, q, whole);
        whole += side > 0 || (side == 0 && (whole & 1) != 0) ? 1 : 0;
    }
    return whole;
}

// Where the point falls in the high word of m times 10^q's significand, for
// m * 2^e: 127 - e - binary_exponent_of_ten(q) bits up in the whole product.
constexpr int point_in_high_word(int e, int q) { return 127 - e - binary_exponent_of_ten(q) - 128; }

// round(m * 2^e * 10^q), half to even, for m with its top bit set and a
// result known to lie in [10^5, 2 * 10^6]. The product of m and 10^q's
// significand is at least 2^190 and the result lies in [2^16, 2^21), so the
// point sits between 169 and 175 bits up: 42 to 47 bits into the high word.
LOAN_BALANCE_ALWAYS_INLINE std::uint32_t scale_and_round(std::uint64_t m, int e, int q, int point) {
    assert(point == point_in_high_word(e, q) && point >= 42 && point <= 47);
    // m times the significand's high word alone falls short of the whole
    // product's high word by at most the carry of m times its low word, one
    // unit: unless the fraction lies within two units below one half or at
    // it, that already decides the rounding.
    const uint128 upper = static_cast<uint128>(m) * power_of_ten_at(q).high;
    const auto high = static_cast<std::uint64_t>(upper >> 64);
    const std::uint64_t fraction = high & ((std::uint64_t{1} << point) - 1);
    const std::uint64_t half = std::uint64_t{1} << (point - 1);
    // One unsigned comparison for [half - 2, half]: two would toss a coin for the first.
    if (fraction - (half - 2) <= 2) return round_near_half(m, e, q, point);
    return static_cast<std::uint32_t>(high >> point) + static_cast<std::uint32_t>(fraction > half);
}

struct six_digits {
    std::uint32_t digits;  // in [10^5, 10^6)
    int exponent;          // of the first digit: the value is digits * 10^(exponent - 5)
};

// The first digit's exponent of a value in [2^(e+63), 2^(e+64)), estimated
// from the binary one, and the point scale_and_round finds for it.
struct decimal_estimate {
    int exponent;
    int point;
};

constexpr decimal_estimate estimate_of(int e) {
    const int exponent = decimal_exponent_of_two(e + 63);
    return {exponent, point_in_high_word(e, 5 - exponent)};
}

// A normal double's m * 2^e, with m's top bit the hidden one, has
// e = biased exponent - unit_exponent_offset - normal_shift.
constexpr int normal_shift = 64 - significand_bits;

// The estimates of the normal doubles' binades, one per biased exponent: two
// loads where the arithmetic takes two multiplications and a chain after them.
struct binade_estimate {
    std::int16_t exponent;
    std::uint8_t point;
};

constexpr auto binade_estimates = [] {
    std::array<binade_estimate, biased_exponent_of_specials> estimates{};
    for (int biased = 1; biased < biased_exponent_of_specials; ++biased) {
        const decimal_estimate estimate = estimate_of(biased - unit_exponent_offset - normal_shift);
        estimates[static_cast<std::size_t>(biased)] = {static_cast<std::int16_t>(estimate.exponent),
                                                       static_cast<std::uint8_t>(estimate.point)};
    }
    return estimates;
}();

// Rounds m * 2^e (m with its top bit set) to six significant digits. The
// value lies in [2^(e+63), 2^(e+64)), so its decimal exponent is the estimate
// from the binary one, or one more; the second case shows as a rounded result
// of seven digits and is rounded again from the value itself, never from the
// first result (that would round twice).
LOAN_BALANCE_ALWAYS_INLINE six_digits round_to_six_digits(std::uint64_t m, int e, decimal_estimate estimate) {
    int exponent = estimate.exponent;
    std::uint32_t digits = scale_and_round(m, e, 5 - exponent, estimate.point);
    if (digits >= 1000000) {
        ++exponent;
        digits = scale_and_round(m, e, 5 - exponent, point_in_high_word(e, 5 - exponent));
    }
    return {digits, exponent};
}

// Text is put together in 64-bit words, byte 0 of the text in the low byte,
// and stored whole: no byte is written and read back.
void store_word(char* out, std::uint64_t word) {
    if constexpr (little_endian) {
        std::memcpy(out, &word, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(word >> (8 * i));
    }
}

constexpr std::uint64_t text_byte(char c, int position) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * position);
}

// "000" to "999", each as three bytes of text: 4 KB, which stays in the
// first-level cache, and two loads for six digits where pairs take three
// and a second split.
constexpr auto digit_triples = [] {
    std::array<std::uint32_t, 1000> triples{};
    for (std::size_t i = 0; i < 1000; ++i) {
        triples[i] = static_cast<std::uint32_t>(text_byte(static_cast<char>('0' + i / 100), 0) |
                                                text_byte(static_cast<char>('0' + i / 10 % 10), 1) |
                                                text_byte(static_cast<char>('0' + i % 10), 2));
    }
    return triples;
}();

constexpr std::uint64_t zeros = 0x3030303030303030;  // eight '0's

// The six digits of d < 10^6 followed by two '0's, as two triples:
// d * 4294968 / 2^32 exceeds d / 1000 by less than 0.00017 for d < 10^6,
// and d / 1000 has a fraction of at most 0.999, so the floor is d / 1000.
LOAN_BALANCE_ALWAYS_INLINE std::uint64_t six_digit_text(std::uint32_t d) {
    assert(d < 1000000);
    const auto high = static_cast<std::uint32_t>((std::uint64_t{d} * 4294968) >> 32);
    return std::uint64_t{digit_triples[high]} | std::uint64_t{digit_triples[d - high * 1000]} << 24 |
           (zeros & ~((std::uint64_t{1} << 48) - 1));
}

// The text with a point put in after its first `whole` (1 to 6) bytes; the
// last byte, a padding '0', drops off.
std::uint64_t with_point_after(std::uint64_t text, int whole) {
    const std::uint64_t before_point = (std::uint64_t{1} << (8 * whole)) - 1;  // one shift: whole < 8
    return (text & before_point) | text_byte('.', whole) | (text >> (8 * whole)) << (8 * (whole + 1));
}

// The decimal exponents of doubles' first digits, from 4.94066e-324 to 1.79769e+308.
constexpr int lowest_exponent = -324;
constexpr int highest_exponent = 308;
// The first digit's exponent is the estimate from the binary one, or one more.
static_assert(lowest_exponent == decimal_exponent_of_two(smallest_unit_exponent));
static_assert(highest_exponent == decimal_exponent_of_two(biased_exponent_of_specials - 1 - exponent_bias) + 1);

// What %g makes of a decimal exponent outside [-4, -1]: how many digits go
// before the point, and the text after the digits, if any.
struct exponent_layout {
    std::uint64_t suffix;  // "e+XX" or "e-XXX", as text bytes
    std::uint8_t whole;    // digits before the point, 1 to 6
    std::uint8_t suffix_length;
};

// Plain decimals for exponents 0 to 5, else d.ddddde+XX with at least two
// exponent digits: one entry per exponent, so that no branch or division is
// made of it.
constexpr exponent_layout layout_of_exponent(int exponent) {
    if (exponent >= 0 && exponent <= 5) return {0, static_cast<std::uint8_t>(exponent + 1), 0};
    const int magnitude = exponent < 0 ? -exponent : exponent;
    std::uint64_t suffix = text_byte('e', 0) | text_byte(exponent < 0 ? '-' : '+', 1);
    int length = 2;
    if (magnitude >= 100) suffix |= text_byte(static_cast<char>('0' + magnitude / 100), length++);
    suffix |= text_byte(static_cast<char>('0' + magnitude / 10 % 10), length++);
    suffix |= text_byte(static_cast<char>('0' + magnitude % 10), length++);
    return {suffix, 1, static_cast<std::uint8_t>(length)};
}

constexpr auto exponent_layouts = [] {
    std::array<exponent_layout, highest_exponent - lowest_exponent + 1> layouts{};
    for (int exponent = lowest_exponent; exponent <= highest_exponent; ++exponent)
        layouts[static_cast<std::size_t>(exponent - lowest_exponent)] = layout_of_exponent(exponent);
    return layouts;
}();

// %g's layout: plain decimals for exponents -4 to 5, else scientific. All
// but 0.000ddd are written the same way, without branches: balances switch
// between the layouts at random.
LOAN_BALANCE_ALWAYS_INLINE std::size_t write_six_digits_as_g(six_digits value, char* out) {
    const std::uint64_t digits = six_digit_text(value.digits);
    // The last byte that is not '0' ends the significant digits; the first
    // never is, which the compiler learns from a set low bit: it then makes
    // no branch for a count of 64. (71 - zero bits) / 8 is one shift.
    const int zero_bits = std::countl_zero((digits ^ zeros) | 1);
    const auto count = static_cast<int>(static_cast<unsigned>(71 - zero_bits) / 8);
    const int exponent = value.exponent;
    assert(exponent >= lowest_exponent && exponent <= highest_exponent);
    if (exponent < 0 && exponent >= -4) {  // 0.000ddd
        constexpr std::uint64_t prefix =
            text_byte('0', 0) | text_byte('.', 1) | text_byte('0', 2) | text_byte('0', 3) | text_byte('0', 4);
        store_word(out, prefix);
        store_word(out + 1 - exponent, digits);
        const int length = 1 - exponent + count;
        return static_cast<std::size_t>(length);
    }
    const exponent_layout& layout = exponent_layouts[static_cast<std::size_t>(exponent - lowest_exponent)];
    const int whole = layout.whole;
    store_word(out, with_point_after(digits, whole));
    const int length = count > whole ? count + 1 : whole;
    // Written for plain decimals too, past their end: out has room, as the
    // word ends at most 15 bytes in, after the sign's byte.
    static_assert(1 + 7 + sizeof layout.suffix <= balance_text_capacity);
    store_word(out + length, layout.suffix);
    const int with_suffix = length + layout.suffix_length;
    return static_cast<std::size_t>(with_suffix);
}

// NaN, the infinities, the zeros and subnormals: rare in balances, so kept
// out of the common path's code.
LOAN_BALANCE_NOINLINE std::size_t write_rare_balance(std::uint64_t bits, char* out) {
    const std::uint64_t fraction = bits & fraction_mask;
    const bool special = ((bits >> fraction_bits) & biased_exponent_of_specials) != 0;
    if (special && fraction != 0) {
        // A NaN's sign bit carries no meaning for a balance, so it never prints.
        out[0] = 'n';
        out[1] = 'a';
        out[2] = 'n';
        return 3;
    }
    out[0] = '-';
    char* const at = out + (bits >> 63);
    if (special) {
        at[0] = 'i';
        at[1] = 'n';
        at[2] = 'f';
        return static_cast<std::size_t>(at + 3 - out);
    }
    if (fraction == 0) {
        *at = '0';
        return static_cast<std::size_t>(at + 1 - out);
    }
    // A subnormal: fraction * 2^-1074, with no hidden bit.
    const int normalize = std::countl_zero(fraction);
    const int exponent = smallest_unit_exponent - normalize;
    const six_digits rounded = round_to_six_digits(fraction << normalize, exponent, estimate_of(exponent));
    return static_cast<std::size_t>(at - out) + write_six_digits_as_g(rounded, at);
}

// The whole of format_balance, one piece of code inlined into both of its
// callers: the compiler left to itself splits it, which costs a quarter more.
LOAN_BALANCE_ALWAYS_INLINE std::size_t write_balance(double balance, char* out) {
    const auto bits = std::bit_cast<std::uint64_t>(balance);
    const auto biased_exponent = static_cast<unsigned>(bits >> fraction_bits) & biased_exponent_of_specials;
    // One unsigned comparison leaves the normal numbers, exponents 1 to 2046.
    if (biased_exponent - 1 >= biased_exponent_of_specials - 1) return write_rare_balance(bits, out);
    out[0] = '-';
    char* const at = out + (bits >> 63);  // balances change sign at random: no branch
    // The significand (2^52 + fraction) * 2^(biased - 1075) moved up so that
    // its hidden bit is the top one: the fraction bits follow it unchanged.
    const std::uint64_t significand = bits << normal_shift | std::uint64_t{1} << 63;
    const int exponent = static_cast<int>(biased_exponent) - unit_exponent_offset - normal_shift;
    const binade_estimate& estimate = binade_estimates[biased_exponent];
    const six_digits rounded = round_to_six_digits(significand, exponent, {estimate.exponent, estimate.point});
    return static_cast<std::size_t>(at - out) + write_six_digits_as_g(rounded, at);
}

LOAN_BALANCE_BIT_INSTRUCTIONS
std::size_t write_lines(const double* balances, std::size_t count, char* out) {
    char* at = out;
    for (std::size_t i = 0; i < count; ++i) {
        at += write_balance(balances[i], at);
        *at++ = '\n';
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace

std::size_t format_balance(double balance, char* out) { return write_balance(balance, out); }

std::size_t format_balance_lines(const double* balances, std::size_t count, char* out) {
    return write_lines(balances, count, out);
}

}  // namespace loan_balance
