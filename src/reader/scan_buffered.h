// SPDX-License-Identifier: Apache-2.0
// Items read straight from a buffer whose window is known to hold them, eight
// digits per 64-bit load. Each returns where the item ends, or nullptr for an
// item it does not handle (more than 19 digits, hex, words, long exponents,
// results that are not normal doubles, a rounding too close to call), which
// the byte-wise path then reads from its start with the same result. They
// never ask for more input, so a reader at a terminal is never made to wait
// for bytes beyond the record it has typed. Little-endian targets only.
#ifndef LOAN_BALANCE_READER_SCAN_BUFFERED_H
#define LOAN_BALANCE_READER_SCAN_BUFFERED_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "text/decimal_to_double.h"
#include "text/eight_digits.h"

namespace loan_balance {

// How far past an item's first byte these readers may look: loads start no
// later than after a sign, 19 digits and a point, and read eight bytes; an
// exponent ends no later than its letter, sign and four digits and the byte
// after them, after the same 21.
inline constexpr std::size_t buffered_item_reach = 1 + 19 + 1 + 8;

// The rarer items, out of line.
LOAN_BALANCE_NOINLINE const unsigned char* read_signed_or_long_integer(const unsigned char* at, std::int64_t& value);
LOAN_BALANCE_NOINLINE const unsigned char* read_long_real(const unsigned char* at, double& value);
LOAN_BALANCE_NOINLINE const unsigned char* read_signed_real(const unsigned char* at, double& value);

// Books hold unsigned integers of up to 7 digits: one load, and nothing on
// the way from one item to the next but finding where the digits end.
inline const unsigned char* read_integer_in_buffer(const unsigned char* at, std::int64_t& value) {
    const std::uint64_t bytes = load_eight(at);
    const int count = leading_digit_count(bytes);
    if (count == 0 || count == 8) return read_signed_or_long_integer(at, value);
    value = static_cast<std::int64_t>(digits_value(bytes, count));
    return at + count;
}

// What rates in books look like: up to seven digits with or without a
// point, ending within one 8-byte load and followed by no exponent. The
// bytes on both sides of the point are merged and read as one run; the
// value, below 10^7 over a power of ten below 10^7, is one exact division.
// (Subtracting '0' from the point would borrow from the digit after it, so
// the bytes behind the point are looked at afresh.)
inline const unsigned char* read_unsigned_real_in_buffer(const unsigned char* at, double& value) {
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
                const auto digits = static_cast<double>(
                    digits_value(without_point(bytes, whole_digits), whole_digits + fraction_digits));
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

// Rates in books carry no sign, so a sign takes a path of its own.
inline const unsigned char* read_real_in_buffer(const unsigned char* at, double& value) {
    if (*at == '-' || *at == '+') return read_signed_real(at, value);
    return read_unsigned_real_in_buffer(at, value);
}

}  // namespace loan_balance

#endif
