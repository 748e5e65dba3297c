// SPDX-License-Identifier: Apache-2.0
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "read_records.h"

namespace loan_balance {
namespace {

constexpr int no_byte = -1;

bool refill(byte_source& source) {
    if (source.exhausted) return false;
    source.consumed_before += source.length;
    source.position = 0;
    source.length = source.fill(source.context, source.buffer, sizeof source.buffer);
    if (source.length == 0) source.exhausted = true;
    return source.length != 0;
}

inline int peek(byte_source& source) {
    if (source.position == source.length && !refill(source)) return no_byte;
    return source.buffer[source.position];
}

inline void advance(byte_source& source) { ++source.position; }

// The C locale's white space.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    const int l = lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// Consumes bytes while `accept` holds for them, a buffer at a time: the hot
// loops of the reader see a plain pointer and refill only at a buffer's end.
template <typename Accept>
void consume_while(byte_source& source, Accept accept) {
    for (;;) {
        const unsigned char* at = source.buffer + source.position;
        const unsigned char* const end = source.buffer + source.length;
        while (at != end && accept(*at)) ++at;
        source.position = static_cast<std::size_t>(at - source.buffer);
        if (at != end || !refill(source)) return;
    }
}

void skip_space(byte_source& source) {
    consume_while(source, [](unsigned char c) { return is_space(c); });
}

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

// The significant digits of a number, bounded: past `capacity` digits only
// whether any dropped digit was nonzero is kept, which is all that rounding
// to a double can still depend on.
struct significant_digits {
    static constexpr int capacity = 800;
    char text[capacity + 1];
    int count;
    bool dropped_nonzero;
    std::int64_t scale;  // digit positions the point moved; multiplied by the radix
};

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

constexpr double infinity = std::numeric_limits<double>::infinity();

// Exact powers of ten: a product or quotient of two exact doubles rounds once.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double nearest to digits * radix^exponent (radix 10, or 2 for hex,
// whose digits each carry a factor of 16), correctly rounded.
double digits_to_double(significant_digits& digits, std::int64_t exponent, bool hex) {
    if (digits.count == 0) return 0.0;
    const std::int64_t step = hex ? 4 : 1;
    std::int64_t power = exponent + digits.scale * step;
    if (digits.dropped_nonzero) {  // a last nonzero digit stands for all dropped ones
        digits.text[digits.count++] = '1';
        power -= step;
    }
    // Where the leading digit lands decides overflow and underflow outright.
    const std::int64_t leading = power + digits.count * step;
    if (leading > (hex ? 1030 : 310)) return infinity;
    if (leading < (hex ? -1080 : -330)) return 0.0;

    if (!hex && digits.count <= 15 && power >= -22 && power <= 22) {
        std::int64_t whole = 0;
        for (int i = 0; i < digits.count; ++i) whole = whole * 10 + (digits.text[i] - '0');
        const double value = static_cast<double>(whole);  // exact: below 2^53
        return power < 0 ? value / exact_powers_of_ten[-power]
                         : value * exact_powers_of_ten[power];
    }
    char text[significant_digits::capacity + 24];
    char* end = text;
    for (int i = 0; i < digits.count; ++i) *end++ = digits.text[i];
    *end++ = hex ? 'p' : 'e';
    end = std::to_chars(end, text + sizeof text, power).ptr;
    double value = 0.0;
    const auto result =
        std::from_chars(text, end, value, hex ? std::chars_format::hex : std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) return leading > 0 ? infinity : 0.0;
    return value;
}

// "inf" or "infinity"; any other prefix of "infinity" is no number.
bool read_infinity(byte_source& source, double& value) {
    const std::size_t matched = match_word(source, "infinity");
    value = infinity;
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

void start_byte_source(byte_source& source,
                       std::size_t (*fill)(void*, unsigned char*, std::size_t), void* context) {
    source.fill = fill;
    source.context = context;
    source.position = 0;
    source.length = 0;
    source.consumed_before = 0;
    source.exhausted = false;
}

bool read_integer_item(byte_source& source, std::int64_t& value) {
    skip_space(source);
    const bool negative = read_sign(source);
    if (!is_digit(peek(source))) return false;
    // Out-of-range values saturate to the nearest end, as strtoll does.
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
    if (magnitude >= limit) {
        value = negative ? std::numeric_limits<std::int64_t>::min()
                         : std::numeric_limits<std::int64_t>::max();
    } else {
        const auto whole = static_cast<std::int64_t>(magnitude);
        value = negative ? -whole : whole;
    }
    return true;
}

bool read_real_item(byte_source& source, double& value) {
    skip_space(source);
    const bool negative = read_sign(source);
    const int first = lower(peek(source));
    const bool read = first == 'i'   ? read_infinity(source, value)
                      : first == 'n' ? read_nan(source, value)
                                     : read_finite(source, value);
    if (negative) value = -value;
    return read;
}

bool read_record(byte_source& source, loan_record& record) {
    return read_integer_item(source, record.principal) &&
           read_integer_item(source, record.payment) &&
           read_integer_item(source, record.years) && read_real_item(source, record.rate);
}

}  // namespace loan_balance
