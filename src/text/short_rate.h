// SPDX-License-Identifier: Apache-2.0
// Rates as books write them, read from one 8-byte load: the buffered reader
// and the structural pass share this one way of taking the point out and
// dividing once.
#ifndef LOAN_BALANCE_TEXT_SHORT_RATE_H
#define LOAN_BALANCE_TEXT_SHORT_RATE_H

#include <cassert>
#include <cstdint>

#include "text/decimal_to_double.h"
#include "text/eight_digits.h"

namespace loan_balance {

// A short rate is at most this many bytes, all in one load: up to eight
// digits, or up to seven around one point. Its digits then stay below 10^8
// and its fraction within 10^7, both exact doubles, so their quotient is
// correctly rounded by one division.
inline constexpr int short_rate_length = 8;
static_assert(short_rate_length - 1 <= 22, "the fraction's power of ten is an exact double");

// A short rate's digits, ready for eight_digits_value (or values_of_two,
// beside another run), and the digits after its point.
struct short_rate_digits {
    std::uint64_t digits;
    int fraction_digits;
};

// The digits of a rate of `length` bytes (1 to short_rate_length) of a
// loaded word, with its point at byte `point`, or with none when point ==
// length; at least one digit. The bytes after the point move down one to
// close the gap, so that the digits on both sides read as one run.
inline short_rate_digits digits_of_short_rate(std::uint64_t bytes, int length, int point) {
    assert(length >= 1 && length <= short_rate_length && point >= 0 && point <= length);
    if (point == length) return {top_aligned_digits(bytes, length), 0};
    assert(length >= 2);
    return {top_aligned_digits(without_point(bytes, point), length - 1), length - point - 1};
}

// The rate from the value of its digits: one correctly rounded division.
inline double short_rate_value(std::uint64_t digits_value, int fraction_digits) {
    return static_cast<double>(digits_value) / exact_powers_of_ten[fraction_digits];
}

}  // namespace loan_balance

#endif
