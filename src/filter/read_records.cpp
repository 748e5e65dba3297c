// SPDX-License-Identifier: Apache-2.0
#include "filter/read_records.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "text/powers_of_ten.h"

namespace loan_balance {
namespace {

constexpr int no_byte = -1;

bool refill(byte_source& source) {
    if (source.exhausted) return false;
    source.consumed_before += source.length;
    source.position = 0;
    source.length = source.fill(source.context, source.buffer, byte_source::capacity);
    source.buffer[source.length] = 0;  // stops scans for white space at the end
    if (source.length == 0) source.exhausted = true;
    return source.length != 0;
}

inline int peek(byte_source& source) {
    if (source.position == source.length && !refill(source)) return no_byte;
    return source.buffer[source.position];
}

inline void advance(byte_source& source) { ++source.position; }

// The C locale's white space: ' ' and '\t' to '\r', found by one bit test.
inline bool is_space(int c) {
    constexpr std::uint64_t spaces = std::uint64_t{1} << ' ' | std::uint64_t{0x1f} << '\t';
    return static_cast<unsigned>(c) <= ' ' && ((spaces >> c) & 1) != 0;
}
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


// Fast paths. They read straight from the buffer, eight digits per 64-bit
// load, when at least `fast_window` bytes are buffered past an item's first
// byte: every load they make starts within the first 29 bytes of an item (a
// sign, 19 digits, a point and eight bytes more), so it stays inside the
// window. Anything they do not handle (more than 19 digits, hex, words, long
// exponents, results that are not normal doubles, a rounding too close to
// call) goes to the byte-wise path above from the item's start, which gives
// the same answer for all. They never ask for more input, so a reader at a
// terminal is never made to wait for bytes beyond the record it has typed.
constexpr std::size_t fast_window = 40;

// When the buffer runs out in white space: the byte-wise path would refill
// it now, so the item can as well be looked for in the new bytes.
[[gnu::noinline]] const unsigned char* item_after_refill(byte_source& source, const unsigned char* at) {
    source.position = static_cast<std::size_t>(at - source.buffer);
    while (source.position == source.length && refill(source)) {
        at = source.buffer;
        while (is_space(*at)) ++at;
        source.position = static_cast<std::size_t>(at - source.buffer);
    }
    if (!little_endian || source.length - source.position < fast_window) return nullptr;
    return source.buffer + source.position;
}

// The next item's first byte, white space skipped (the 0 after the buffered
// bytes stops the scan), when the window behind it is buffered; otherwise
// nullptr, for the byte-wise path.
inline const unsigned char* item_in_window(byte_source& source) {
    const unsigned char* at = source.buffer + source.position;
    while (is_space(*at)) ++at;
    if (little_endian && source.buffer + source.length - at >= static_cast<std::ptrdiff_t>(fast_window))
        return at;
    return item_after_refill(source, at);
}

inline std::uint64_t load_eight(const unsigned char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;  // byte 0 of the text in the low byte (little-endian only)
}

// Each byte less '0', for a run of digit bytes.
inline std::uint64_t digit_offsets(std::uint64_t bytes) { return bytes - 0x3030303030303030; }

// How many of the eight offsets, from the first, belong to digits: a digit
// is 0-9 and alone stays below 0x80 both as it is and with 0x76 added. The
// subtraction of '0' borrows, and this addition carries, only out of a byte
// that is not a digit, into the bytes after it, which do not count.
inline std::uint64_t non_digit_marks(std::uint64_t offsets) {
    return (offsets | (offsets + 0x7676767676767676)) & 0x8080808080808080;
}

inline int leading_digit_count(std::uint64_t bytes) {
    return std::countr_zero(non_digit_marks(digit_offsets(bytes))) / 8;  // 8 when all are
}

// The value of the first `count` (1 to 8) digits, given as offsets from '0'.
// Shifting them to the top leaves zero bytes in front, which read as leading
// zeros; then pairs, quads and octets are merged: each byte holds
// d0 * 10 + d1, then each 16-bit lane d01 * 100 + d23, then the two halves
// d0123 * 10^4 + d4567.
inline std::uint64_t offsets_value(std::uint64_t offsets, int count) {
    std::uint64_t digits = offsets << (8 * (8 - count));
    digits = (digits * (10 * 256 + 1)) >> 8 & 0x00ff00ff00ff00ff;
    digits = (digits * (100 * 65536 + 1)) >> 16 & 0x0000ffff0000ffff;
    return (digits * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

inline std::uint64_t digits_value(std::uint64_t bytes, int count) {
    return offsets_value(digit_offsets(bytes), count);
}

// A mask of the low `count` bytes, 0 to 8; two shifts, as 64 in one is undefined.
inline std::uint64_t low_bytes(int count) { return ((std::uint64_t{1} << (4 * count)) << (4 * count)) - 1; }

// A run of digits appended to `value`; `count` counts all digits so far.
// More than 19 in all may not fit in 64 bits: the run is then abandoned.
struct digit_run {
    std::uint64_t value;
    int count;
    const unsigned char* end;
};

inline digit_run read_digit_run(const unsigned char* at, std::uint64_t value, int count) {
    for (;;) {
        const std::uint64_t bytes = load_eight(at);
        const int digits = leading_digit_count(bytes);
        if (digits == 0) return {value, count, at};
        if (count + digits > 19) return {0, 20, at};
        value = value * powers_of_ten_below_2_64[digits] + digits_value(bytes, digits);
        count += digits;
        at += digits;
        if (digits < 8) return {value, count, at};
    }
}

// digits * 10^exponent by the scaled power of ten, when the result is a
// normal double and its rounding is certain; false otherwise.
[[gnu::noinline]] bool scaled_decimal_to_double(std::uint64_t digits, int exponent, double& value) {
    if (exponent < smallest_power_of_ten || exponent > largest_power_of_ten) return false;
    // digits * 2^-shift, its top bit set, times 10^exponent's significand: a
    // product P in [2^190, 2^192); its top 53 bits are the double's significand.
    const int shift = std::countl_zero(digits);
    const scaled_product product = multiply_by_power_of_ten(digits << shift, exponent);
    const int top = static_cast<int>(product.high >> 63);  // 1 when P >= 2^191
    const int point = 10 + top;
    const rounded_product rounded = round_product(product, point, power_of_ten_is_exact(exponent));
    if (!rounded.certain) return false;
    // value = significand * 2^(128 + point + b - 127 - shift), b the binary exponent of 10^exponent
    std::uint64_t significand = rounded.value;
    int binary_exponent = 1 + point + binary_exponent_of_ten(exponent) - shift;
    if (significand == std::uint64_t{1} << 53) {  // rounding carried into the next binade
        significand >>= 1;
        ++binary_exponent;
    }
    const int biased = binary_exponent + 52 + 1023;
    if (biased <= 0 || biased >= 2047) return false;
    value = std::bit_cast<double>((static_cast<std::uint64_t>(biased) << 52) |
                                  (significand & ((std::uint64_t{1} << 52) - 1)));
    return true;
}

// digits * 10^exponent as a double when it is zero or a normal double and
// its rounding is certain; false otherwise. digits < 10^19.
inline bool decimal_to_double(std::uint64_t digits, int exponent, double& value) {
    if (digits <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        // Both factors are exact doubles, so the product or quotient rounds once.
        const auto whole = static_cast<double>(digits);
        value = exponent < 0 ? whole / exact_powers_of_ten[-exponent] : whole * exact_powers_of_ten[exponent];
        return true;
    }
    if (digits == 0) {
        value = 0.0;
        return true;
    }
    return scaled_decimal_to_double(digits, exponent, value);
}

inline std::int64_t with_sign(std::uint64_t magnitude, bool negative) {
    // Out-of-range values saturate to the nearest end, as strtoll does.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (magnitude >= limit)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// A decimal integer of up to 19 digits, with its sign. Returns where it ends,
// or nullptr for the byte-wise path.
[[gnu::noinline]] const unsigned char* read_signed_or_long_integer(const unsigned char* at,
                                                                   std::int64_t& value) {
    const bool negative = *at == '-';
    at += *at == '-' || *at == '+' ? 1 : 0;
    const digit_run run = read_digit_run(at, 0, 0);
    if (run.count == 0 || run.count > 19) return nullptr;
    value = with_sign(run.value, negative);
    return run.end;
}

// Books hold unsigned integers of up to 7 digits: one load, and nothing on
// the way from one item to the next but finding where the digits end.
inline const unsigned char* read_integer_fast(const unsigned char* at, std::int64_t& value) {
    const std::uint64_t bytes = load_eight(at);
    const int count = leading_digit_count(bytes);
    if (count == 0 || count == 8) return read_signed_or_long_integer(at, value);
    value = static_cast<std::int64_t>(digits_value(bytes, count));
    return at + count;
}

// A decimal real of up to 19 digits with an optional point and an exponent
// of up to four digits, unsigned. Returns where it ends, or nullptr for the
// byte-wise path.
[[gnu::noinline]] const unsigned char* read_long_real(const unsigned char* at, double& value) {
    if (at[0] == '0' && (at[1] | 0x20) == 'x') return nullptr;  // hexadecimal
    digit_run run = read_digit_run(at, 0, 0);
    int fraction_digits = 0;
    if (*run.end == '.') {
        const int before = run.count;
        run = read_digit_run(run.end + 1, run.value, run.count);
        fraction_digits = run.count - before;
    }
    if (run.count == 0 || run.count > 19) return nullptr;
    at = run.end;
    int exponent = 0;
    if ((*at | 0x20) == 'e') {
        const unsigned char* digit = at + 1;
        const bool negative_exponent = *digit == '-';
        digit += *digit == '-' || *digit == '+' ? 1 : 0;
        int count = 0;
        for (; count < 5 && is_digit(digit[count]); ++count) exponent = exponent * 10 + (digit[count] - '0');
        if (count == 0 || count == 5) return nullptr;  // no exponent, or a long one
        exponent = negative_exponent ? -exponent : exponent;
        at = digit + count;
    }
    if (!decimal_to_double(run.value, exponent - fraction_digits, value)) return nullptr;
    return at;
}

// The same for what rates in books look like: up to seven digits with or
// without a point, ending within one 8-byte load and followed by no exponent.
// The bytes on both sides of the point are merged and read as one run; the
// value, below 10^7 over a power of ten below 10^7, is one exact division.
// (Subtracting '0' from the point would borrow from the digit after it, so
// the bytes behind the point are looked at afresh.)
inline const unsigned char* read_unsigned_real_fast(const unsigned char* at, double& value) {
    const std::uint64_t bytes = load_eight(at);
    const int whole_digits = leading_digit_count(bytes);
    if (whole_digits < 7) {
        const auto stop = static_cast<unsigned char>(bytes >> (8 * whole_digits));
        if (stop == '.') {
            const std::uint64_t after_point = bytes >> (8 * (whole_digits + 1));
            const int fraction_digits = leading_digit_count(after_point);
            const int length = whole_digits + 1 + fraction_digits;
            const auto end = static_cast<unsigned char>(after_point >> (8 * fraction_digits));
            if (length < 8 && length > 1 && (end | 0x20) != 'e') {
                const std::uint64_t merged = (bytes & low_bytes(whole_digits)) |
                                             (after_point & low_bytes(fraction_digits)) << 8 * whole_digits;
                const auto digits = static_cast<double>(digits_value(merged, whole_digits + fraction_digits));
                value = digits / exact_powers_of_ten[fraction_digits];
                return at + length;
            }
        } else if (whole_digits > 0 && (stop | 0x20) != 'e' && (stop | 0x20) != 'x') {
            value = static_cast<double>(digits_value(bytes, whole_digits));
            return at + whole_digits;
        }
    }
    return read_long_real(at, value);
}

[[gnu::noinline]] const unsigned char* read_signed_real_fast(const unsigned char* at, double& value) {
    const unsigned char* end = read_unsigned_real_fast(at + 1, value);
    if (*at == '-') value = -value;
    return end;
}

// Rates in books carry no sign, so a sign takes a path of its own.
inline const unsigned char* read_real_fast(const unsigned char* at, double& value) {
    if (*at == '-' || *at == '+') return read_signed_real_fast(at, value);
    return read_unsigned_real_fast(at, value);
}

// The byte-wise readers, for whatever the fast paths leave.
[[gnu::noinline]] bool read_integer_slowly(byte_source& source, std::int64_t& value) {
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
    value = with_sign(magnitude, negative);
    return true;
}

[[gnu::noinline]] bool read_real_slowly(byte_source& source, double& value) {
    skip_space(source);
    const bool negative = read_sign(source);
    const int first = lower(peek(source));
    const bool read = first == 'i'   ? read_infinity(source, value)
                      : first == 'n' ? read_nan(source, value)
                                     : read_finite(source, value);
    if (negative) value = -value;
    return read;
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
    source.buffer[0] = 0;
}

bool read_integer_item(byte_source& source, std::int64_t& value) {
    const unsigned char* item = item_in_window(source);
    const unsigned char* end = item != nullptr ? read_integer_fast(item, value) : nullptr;
    if (end == nullptr) return read_integer_slowly(source, value);  // from the item's start
    source.position = static_cast<std::size_t>(end - source.buffer);
    return true;
}

bool read_real_item(byte_source& source, double& value) {
    const unsigned char* item = item_in_window(source);
    const unsigned char* end = item != nullptr ? read_real_fast(item, value) : nullptr;
    if (end == nullptr) return read_real_slowly(source, value);  // from the item's start
    source.position = static_cast<std::size_t>(end - source.buffer);
    return true;
}

namespace {

// White space within the buffer (the 0 after it stops the scan), then the
// next item's first byte when the window behind it is buffered; else nullptr.
inline const unsigned char* next_item_in_window(const unsigned char* at, const unsigned char* end) {
    while (is_space(*at)) ++at;
    return end - at >= static_cast<std::ptrdiff_t>(fast_window) ? at : nullptr;
}

// A whole record from the buffer, or false (nothing consumed) when any of its
// items is not for the fast paths.
bool read_record_fast(byte_source& source, loan_record& record) {
    const unsigned char* at = source.buffer + source.position;
    const unsigned char* const end = source.buffer + source.length;
    if ((at = next_item_in_window(at, end)) == nullptr || (at = read_integer_fast(at, record.principal)) == nullptr ||
        (at = next_item_in_window(at, end)) == nullptr || (at = read_integer_fast(at, record.payment)) == nullptr ||
        (at = next_item_in_window(at, end)) == nullptr || (at = read_integer_fast(at, record.years)) == nullptr ||
        (at = next_item_in_window(at, end)) == nullptr || (at = read_real_fast(at, record.rate)) == nullptr)
        return false;
    source.position = static_cast<std::size_t>(at - source.buffer);
    return true;
}

}  // namespace

bool read_record(byte_source& source, loan_record& record) {
    if (little_endian && read_record_fast(source, record)) return true;
    return read_integer_item(source, record.principal) &&
           read_integer_item(source, record.payment) &&
           read_integer_item(source, record.years) && read_real_item(source, record.rate);
}

}  // namespace loan_balance
