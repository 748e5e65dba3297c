// SPDX-License-Identifier: Apache-2.0
#include "text/decimal_to_double.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/double_format.h"
#include "text/powers_of_ten.h"

namespace loan_balance {

bool scaled_decimal_to_double(std::uint64_t digits, int exponent, double& value) {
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
    // the value lies in [radix^(leading - step), radix^leading). Decimal:
    // 10^310 is past the largest double, 10^-330 below half the smallest.
    // Hexadecimal: 2^1027 and 2^-1080 are, likewise.
    const std::int64_t leading = power + digits.count * step;
    if (leading > (hex ? 1030 : 310)) return infinity;
    if (leading < (hex ? -1080 : -330)) return 0.0;

    if (!hex && digits.count <= 19) {  // below 10^19: a 64-bit whole number
        std::uint64_t whole = 0;
        for (int i = 0; i < digits.count; ++i) whole = whole * 10 + static_cast<std::uint64_t>(digits.text[i] - '0');
        double value = 0.0;
        if (decimal_to_double(whole, static_cast<int>(power), value)) return value;  // |power| < 1200 here
    }
    char text[significant_digits::capacity + 24];
    char* end = text;
    for (int i = 0; i < digits.count; ++i) *end++ = digits.text[i];
    *end++ = hex ? 'p' : 'e';
    end = std::to_chars(end, text + sizeof text, power).ptr;
    double value = 0.0;
    const auto result = std::from_chars(text, end, value, hex ? std::chars_format::hex : std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) return leading > 0 ? infinity : 0.0;
    return value;
}

}  // namespace loan_balance
