// SPDX-License-Identifier: Apache-2.0
// Decimal (and hexadecimal) digits to the nearest double, correctly rounded:
// quick tries, which may refuse (try_...), and the sure path, which always
// answers.
#ifndef LOAN_BALANCE_TEXT_DECIMAL_TO_DOUBLE_H
#define LOAN_BALANCE_TEXT_DECIMAL_TO_DOUBLE_H

#include <cstdint>

#include "platform/double_format.h"
#include "platform/platform.h"

namespace loan_balance {

// Powers of ten that doubles hold exactly: 5^22 < 2^53 <= 5^23.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits * 10^exponent by the 128-bit power of ten, when the result is a
// normal double and its rounding is certain; false otherwise.
LOAN_BALANCE_NOINLINE bool try_scaled_decimal_to_double(std::uint64_t digits, int exponent, double& value);

// digits * 10^exponent as a double when it is zero or a normal double and
// its rounding is certain; false otherwise.
inline bool try_decimal_to_double(std::uint64_t digits, int exponent, double& value) {
    if (digits <= (std::uint64_t{1} << significand_bits) && exponent >= -22 && exponent <= 22) {
        // Both factors are exact doubles, so the product or quotient rounds once.
        const auto whole = static_cast<double>(digits);
        value = exponent < 0 ? whole / exact_powers_of_ten[-exponent] : whole * exact_powers_of_ten[exponent];
        return true;
    }
    if (digits == 0) {
        value = 0.0;
        return true;
    }
    return try_scaled_decimal_to_double(digits, exponent, value);
}

// The significant digits of a number, bounded: past `capacity` digits only
// whether any dropped digit was nonzero is kept, which is all that rounding
// to a double can still depend on. A midpoint between two doubles is
// odd * 2^e with odd < 2^54 and e >= -1075, which has fewer than
// log10(2^54 * 5^1075) < 768 significant digits, so 800 keep every digit
// that can tell a value from a midpoint.
struct significant_digits {
    static constexpr int capacity = 800;
    char text[capacity + 1];  // one more for the digit that stands for the dropped ones
    int count;
    bool dropped_nonzero;
    std::int64_t scale;  // digit positions the point moved; multiplied by the radix
};

// Adds one digit of a mantissa, before or after its point.
void take_digit(significant_digits& digits, char digit, bool before_point);

// The double nearest D * 10^p, D the digits as one whole number, found from
// a guess (a double from 0 to infinity) by exact comparisons with the
// midpoints to its neighbours, one place at a time: quick when the guess is
// a place or two off. D has at most 801 digits and D * 10^p lies in
// [10^-324, 10^310).
double nearest_double_from_guess(const significant_digits& digits, int p, double guess);

// The double nearest to digits * radix^exponent (radix 10, or 2 for hex,
// whose digits each carry a factor of 16), correctly rounded; it always
// answers. When a nonzero digit was dropped, it appends a '1' to
// digits.text to stand for all of them (which rounds the same), so digits
// is changed and must not be used again.
double digits_to_double(significant_digits& digits, std::int64_t exponent, bool hex);

}  // namespace loan_balance

#endif
