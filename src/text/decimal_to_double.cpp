// SPDX-License-Identifier: Apache-2.0
#include "text/decimal_to_double.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "platform/double_format.h"
#include "text/characters.h"
#include "text/powers_of_ten.h"
#include "text/wide_number.h"

namespace loan_balance {

namespace {

// A decimal value lies in [10^(leading - 1), 10^leading): from 10^310 on it
// is past the largest double, and below 10^-324 it is below 2^-1075, half
// the smallest subnormal, so it rounds to 0.
constexpr std::int64_t largest_decimal_leading = 310;
constexpr std::int64_t smallest_decimal_leading = -323;

// m * 2^e, plus something below one unit of m's last bit when `sticky`,
// rounded half to even; m is not 0.
double round_to_double(std::uint64_t m, std::int64_t e, bool sticky) {
    const int shift = std::countl_zero(m);
    m <<= shift;  // now m * 2^e with m in [2^63, 2^64)
    e -= shift;
    // The bits of m below the double's last place: 11 for a normal double,
    // more for a subnormal one, whose last place is 2^-1074.
    const std::int64_t dropped = std::max<std::int64_t>(64 - significand_bits, smallest_unit_exponent - e);
    if (dropped > 64) return 0.0;  // below 2^-1075, half the smallest subnormal
    const std::uint64_t kept = dropped == 64 ? 0 : m >> dropped;
    const std::uint64_t rest = dropped == 64 ? m : m & ((std::uint64_t{1} << dropped) - 1);
    const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
    const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
    // kept * 2^unit as bits: the biased exponent less one over kept with its
    // hidden bit, so a carry into the next binade, or out of the subnormals,
    // needs nothing more; from a biased exponent of 2047 on it is infinite.
    const std::int64_t unit = e + dropped;
    const std::int64_t exponent_less_one = unit - smallest_unit_exponent;
    if (exponent_less_one >= biased_exponent_of_specials) return std::numeric_limits<double>::infinity();
    const std::uint64_t bits = (static_cast<std::uint64_t>(exponent_less_one) << fraction_bits) + kept + (up ? 1 : 0);
    return std::bit_cast<double>(std::min(bits, infinity_bits));
}

// H * 2^power for the hexadecimal digits H: the first 16 hold 61 to 64
// bits (the first is not 0), and the rest count only as zero or not.
double hex_digits_to_double(const significant_digits& digits, std::int64_t power) {
    const int taken = std::min(digits.count, 16);
    std::uint64_t m = 0;
    for (int i = 0; i < taken; ++i) m = m << 4 | static_cast<std::uint64_t>(hex_value(digits.text[i]));
    bool sticky = false;
    for (int i = taken; i < digits.count; ++i) sticky |= digits.text[i] != '0';
    return round_to_double(m, power + 4 * std::int64_t{digits.count - taken}, sticky);
}

// The value of `count` decimal digits (19 at most) from `text`.
std::uint64_t decimal_value(const char* text, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

// The exact comparisons below weigh D * 10^p, D the digits as one whole
// number, against a midpoint h * 2^g between neighbouring doubles, h < 2^55.
// D < 10^801 < 2^2661. With p < 0 the other side is h * 5^-p, and
// -p = count - leading <= 801 + 323, so below 2^55 * 2^2610 = 2^2665. The
// side shifted up to the other's power of two is the other times the ratio
// of value and midpoint, below 2^23 for a guess within 2^22 places.
using exact_decimal = wide_number<84>;
static_assert(significant_digits::capacity + 1 <= 801 && smallest_decimal_leading >= -323);
static_assert(exact_decimal::capacity * 32 >= 2665 + 23);
// The guess's power of ten, leading less up to 19 digits, is in the table.
static_assert(smallest_decimal_leading - 19 >= smallest_power_of_ten &&
              largest_decimal_leading <= largest_power_of_ten);

exact_decimal whole_number_of(const significant_digits& digits) {
    exact_decimal n;
    for (int at = 0; at < digits.count; at += 9) {  // 10^9 < 2^32
        const int count = std::min(9, digits.count - at);
        multiply(n, static_cast<std::uint32_t>(powers_of_ten_below_2_64[count]),
                 static_cast<std::uint32_t>(decimal_value(digits.text + at, count)));
    }
    return n;
}

// A positive double or infinity as m * 2^e, e the exponent of its last place.
struct binary_parts {
    std::uint64_t m;
    int e;
};

binary_parts parts_of(std::uint64_t bits) {
    const auto biased = static_cast<int>(bits >> fraction_bits);
    if (biased == 0) return {bits, smallest_unit_exponent};
    return {(bits & fraction_mask) | hidden_bit, biased - unit_exponent_offset};
}

// The double nearest D * 10^p, guessed from the first 19 digits and the
// 128-bit power of ten: the digits after them and the power's bits past 128
// are dropped, never rounded up, so the guess is the answer or a place or
// two off.
double guess_nearest(const significant_digits& digits, int p) {
    const int first_count = std::min(digits.count, 19);
    const std::uint64_t first = decimal_value(digits.text, first_count);
    const int q = p + digits.count - first_count;  // first * 10^q <= D * 10^p
    const int shift = std::countl_zero(first);
    const scaled_product product = multiply_by_power_of_ten(first << shift, q);
    return round_to_double(product.high, 1 + std::int64_t{binary_exponent_of_ten(q)} - shift, true);
}

}  // namespace

double nearest_double_from_guess(const significant_digits& digits, int p, double guess) {
    auto bits = std::bit_cast<std::uint64_t>(guess);
    const exact_decimal d = whole_number_of(digits);
    const auto beyond = [&](std::uint64_t h, int g) {
        return compare_scaled(d, p, wide_number_of<exact_decimal::capacity>(h), g);
    };
    while (bits < infinity_bits) {  // above the midpoint to the next double up?
        const binary_parts b = parts_of(bits);
        const int side = beyond(2 * b.m + 1, b.e - 1);
        if (side < 0 || (side == 0 && (bits & 1) == 0)) break;
        ++bits;
    }
    while (bits > 0) {  // below the midpoint to the next double down?
        const binary_parts b = parts_of(bits);
        // Below a power of two the next double down is half a place away,
        // except at the smallest normal, whose neighbours are subnormals.
        const bool half_step = (bits & fraction_mask) == 0 && (bits >> fraction_bits) > 1;
        const int side = half_step ? beyond(4 * b.m - 1, b.e - 2) : beyond(2 * b.m - 1, b.e - 1);
        if (side > 0 || (side == 0 && (bits & 1) == 0)) break;
        --bits;
    }
    return std::bit_cast<double>(bits);
}

bool try_scaled_decimal_to_double(std::uint64_t digits, int exponent, double& value) {
    if (exponent < smallest_power_of_ten || exponent > largest_power_of_ten) return false;
    // digits * 2^-shift, its top bit set, times 10^exponent's significand: a
    // product P in [2^190, 2^192); its top 53 bits are the double's significand.
    const int shift = std::countl_zero(digits);
    const scaled_product product = multiply_by_power_of_ten(digits << shift, exponent);
    const int top = static_cast<int>(product.high >> 63);  // 1 when P >= 2^191
    const int point = 10 + top;                            // 64 - 53 bits over the significand, one more from 2^191 on
    const rounded_product rounded = round_product(product, point, power_of_ten_is_exact(exponent));
    if (!rounded.certain) return false;
    // value = significand * 2^(128 + point + b - 127 - shift), b the binary exponent of 10^exponent
    std::uint64_t significand = rounded.value;
    int binary_exponent = 1 + point + binary_exponent_of_ten(exponent) - shift;
    if (significand == hidden_bit << 1) {  // rounding carried into the next binade
        significand >>= 1;
        ++binary_exponent;
    }
    const int biased = binary_exponent + unit_exponent_offset;
    if (biased <= 0 || biased >= biased_exponent_of_specials) return false;  // not a normal double
    value =
        std::bit_cast<double>((static_cast<std::uint64_t>(biased) << fraction_bits) | (significand & fraction_mask));
    return true;
}

void take_digit(significant_digits& digits, char digit, bool before_point) {
    if (digits.count == 0 && digit == '0') {
        if (!before_point) --digits.scale;  // a leading zero of a fraction
        return;
    }
    if (digits.count < significant_digits::capacity) {
        digits.text[digits.count++] = digit;
        if (!before_point) --digits.scale;
    } else {
        digits.dropped_nonzero |= digit != '0';
        if (before_point) ++digits.scale;
    }
}

double digits_to_double(significant_digits& digits, std::int64_t exponent, bool hex) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (digits.count == 0) return 0.0;
    const std::int64_t step = hex ? 4 : 1;
    std::int64_t power = exponent + digits.scale * step;
    if (digits.dropped_nonzero) {  // a last nonzero digit stands for all dropped ones
        digits.text[digits.count++] = '1';
        power -= step;
    }
    // Where the leading digit lands decides overflow and underflow outright:
    // the value lies in [radix^(leading - step), radix^leading). Hexadecimal:
    // 2^1027 is past the largest double and 2^-1080 below half the smallest.
    const std::int64_t leading = power + digits.count * step;
    if (leading > (hex ? 1030 : largest_decimal_leading)) return infinity;
    if (leading < (hex ? -1080 : smallest_decimal_leading)) return 0.0;
    if (hex) return hex_digits_to_double(digits, power);

    if (digits.count <= 19) {  // below 10^19: a 64-bit whole number
        double value = 0.0;
        if (try_decimal_to_double(decimal_value(digits.text, digits.count), static_cast<int>(power), value))
            return value;  // |power| < 1200 here
    }
    const auto p = static_cast<int>(power);  // in [-1124, 309]
    return nearest_double_from_guess(digits, p, guess_nearest(digits, p));
}

}  // namespace loan_balance
