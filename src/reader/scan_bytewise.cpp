// SPDX-License-Identifier: Apache-2.0
#include "reader/scan_bytewise.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "text/characters.h"
#include "text/decimal_to_double.h"
#include "text/saturated_integer.h"

namespace loan_balance {
namespace {

// Consumes an optional sign; true when it was '-'.
bool read_sign(byte_source& source) {
    const int c = peek(source);
    if (c == '+' || c == '-') advance(source);
    return c == '-';
}

// Consumes as much of `word` (lower case) as the input matches, in any case.
std::size_t match_word(byte_source& source, const char* word) {
    std::size_t matched = 0;
    while (word[matched] != '\0' && lower(peek(source)) == word[matched]) {
        advance(source);
        ++matched;
    }
    return matched;
}

// Reads digits and an optional point. Returns how many digits there were.
std::uint64_t read_mantissa(byte_source& source, significant_digits& digits, bool hex) {
    std::uint64_t seen = 0;
    bool before_point = true;
    for (;;) {
        const int c = peek(source);
        if (c == '.' && before_point) {
            before_point = false;
        } else if (hex ? hex_value(c) >= 0 : is_digit(c)) {
            take_digit(digits, static_cast<char>(c), before_point);
            ++seen;
        } else {
            return seen;
        }
        advance(source);
    }
}

// Reads an exponent's sign and digits after its letter; saturates far beyond
// any exponent a double can use. False when no digit follows.
bool read_exponent(byte_source& source, std::int64_t& exponent) {
    constexpr std::int64_t saturated = std::int64_t{1} << 40;
    const bool negative = read_sign(source);
    if (!is_digit(peek(source))) return false;
    std::int64_t magnitude = 0;
    consume_while(source, [&magnitude](unsigned char c) {
        if (!is_digit(c)) return false;
        if (magnitude < saturated) magnitude = magnitude * 10 + (c - '0');
        return true;
    });
    exponent = negative ? -magnitude : magnitude;
    return true;
}

// "inf" or "infinity"; any other prefix of "infinity" is no number.
bool read_infinity(byte_source& source, double& value) {
    const std::size_t matched = match_word(source, "infinity");
    value = std::numeric_limits<double>::infinity();
    return matched == 3 || matched == 8;
}

// "nan" with an optional "(chars)", read whole.
bool read_nan(byte_source& source, double& value) {
    value = std::numeric_limits<double>::quiet_NaN();
    if (match_word(source, "nan") != 3) return false;
    if (peek(source) != '(') return true;
    advance(source);
    for (int c = peek(source);; c = peek(source)) {
        if (c == ')') {
            advance(source);
            return true;
        }
        if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_')) return false;
        advance(source);
    }
}

bool read_finite(byte_source& source, double& value) {
    significant_digits digits;  // the text stays unwritten: it is long and rarely filled
    digits.count = 0;
    digits.dropped_nonzero = false;
    digits.scale = 0;
    bool hex = false;
    std::uint64_t seen = 0;
    if (peek(source) == '0') {
        advance(source);
        if (lower(peek(source)) == 'x') {
            advance(source);
            hex = true;
        } else {
            seen = 1;  // a zero that merely leads
        }
    }
    seen += read_mantissa(source, digits, hex);
    if (seen == 0) return false;
    std::int64_t exponent = 0;
    if (lower(peek(source)) == (hex ? 'p' : 'e')) {
        advance(source);
        if (!read_exponent(source, exponent)) return false;
    }
    value = digits_to_double(digits, exponent, hex);
    return true;
}

}  // namespace

bool read_integer_bytewise(byte_source& source, std::int64_t& value) {
    skip_space(source);
    const bool negative = read_sign(source);
    if (!is_digit(peek(source))) return false;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    consume_while(source, [&magnitude](unsigned char c) {
        if (!is_digit(c)) return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t always_fits = (limit - 9) / 10;
        const bool fits = magnitude <= always_fits || magnitude <= (limit - digit) / 10;
        magnitude = fits ? magnitude * 10 + digit : limit;
        return true;
    });
    value = saturated_integer(magnitude, negative);
    return true;
}

bool read_real_bytewise(byte_source& source, double& value) {
    skip_space(source);
    const bool negative = read_sign(source);
    const int first = lower(peek(source));
    const bool read = first == 'i'   ? read_infinity(source, value)
                      : first == 'n' ? read_nan(source, value)
                                     : read_finite(source, value);
    if (negative) value = -value;
    return read;
}

}  // namespace loan_balance
