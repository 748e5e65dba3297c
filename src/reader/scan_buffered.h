// SPDX-License-Identifier: Apache-2.0
// Items read straight from a buffer whose window is known to hold them, eight
// digits per 64-bit load. Each returns where the item ends, or nullptr for an
// item it does not handle (more than 19 digits, hex, words, long exponents,
// results that are not normal doubles, a rounding too close to call), which
// the byte-wise path then reads from its start with the same result. They
// never ask for more input, so a reader at a terminal is never made to wait
// for bytes beyond the record it has typed.
#ifndef LOAN_BALANCE_READER_SCAN_BUFFERED_H
#define LOAN_BALANCE_READER_SCAN_BUFFERED_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "text/characters.h"
#include "text/decimal_to_double.h"
#include "text/eight_digits.h"
#include "text/short_rate.h"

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

// What rates in books look like: a short rate (short_rate.h), up to eight
// digits or seven around a point within one 8-byte load, followed by no
// exponent and no more digits. (Subtracting '0' from the point would borrow
// from the digit after it, so the bytes behind the point are looked at
// afresh.) The byte after a rate that fills the load is the ninth, inside
// the buffered reach.
inline const unsigned char* read_unsigned_real_in_buffer(const unsigned char* at, double& value) {
    const std::uint64_t bytes = load_eight(at);
    const int whole_digits = leading_digit_count(bytes);
    // The rate's length and where its point is, while it ends inside the
    // load (the common case, tested first); a rate that fills the load is
    // followed by the ninth byte, which must end it.
    int length = whole_digits;
    int point = whole_digits;
    unsigned char end = 0;
    if (whole_digits < 8) {
        end = static_cast<unsigned char>(bytes >> (8 * whole_digits));
        if (end == '.') {
            const int fraction_digits = whole_digits < 7 ? leading_digit_count(bytes >> (8 * (whole_digits + 1))) : 0;
            length = whole_digits + 1 + fraction_digits;
            end = length < 8 ? static_cast<unsigned char>(bytes >> (8 * length)) : at[8];
        } else {
            point = length;  // none
        }
    } else {
        end = at[8];
        point = length;
    }
    const bool ends_here = length < 8 || (!is_digit(end) && end != '.');  // inside the load, no digit is next
    const bool integer_only = point == length;
    if (length > (integer_only ? 0 : 1) && ends_here && (end | 0x20) != 'e' && !(integer_only && (end | 0x20) == 'x')) {
        const short_rate_digits rate = digits_of_short_rate(bytes, length, point);
        value = short_rate_value(eight_digits_value(rate.digits), rate.fraction_digits);
        return at + length;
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
