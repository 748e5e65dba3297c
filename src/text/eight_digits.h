// SPDX-License-Identifier: Apache-2.0
// Decimal digits eight at a time: one 64-bit load, byte 0 of the text in the
// low byte on every target.
#ifndef LOAN_BALANCE_TEXT_EIGHT_DIGITS_H
#define LOAN_BALANCE_TEXT_EIGHT_DIGITS_H

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "text/powers_of_ten.h"

namespace loan_balance {

// The value of eight decimal digits, each a byte of 0 to 9 in a word, the
// first in the low byte: pairs, quads and octets are merged in the word.
// Each byte becomes d0 * 10 + d1, then each 16-bit lane d01 * 100 + d23,
// then the two halves d0123 * 10^4 + d4567.
inline std::uint64_t eight_digits_value(std::uint64_t digits) {
    digits = (digits * (10 * 256 + 1)) >> 8 & 0x00ff00ff00ff00ff;
    digits = (digits * (100 * 65536 + 1)) >> 16 & 0x0000ffff0000ffff;
    return (digits * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

struct two_values {
    std::uint64_t first;
    std::uint64_t second;
};

// eight_digits_value of two words at once. SSE2 merges the digits of both
// side by side, in the same steps: bytes widened to 16 bits and multiplied
// by 10 and 1 in pairs, the pairs by 100 and 1, the quads by 10^4 and 1
// (every partial value fits its lane); elsewhere one word at a time.
inline two_values values_of_two(std::uint64_t first, std::uint64_t second) {
#if defined(LOAN_BALANCE_SSE2)
    const __m128i digits = _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens_and_ones = _mm_set1_epi32(1 << 16 | 10);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens_and_ones),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens_and_ones));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i values = _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi32(10000)), _mm_srli_epi64(quads, 32));
    two_values both;
    std::memcpy(&both, &values, sizeof both);
    return both;
#else
    return {eight_digits_value(first), eight_digits_value(second)};
#endif
}

inline std::uint64_t load_eight(const unsigned char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return as_little_endian(bytes);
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

// The first `count` (1 to 8) offsets moved up to the top of the word: the
// zero bytes left in front read as leading zeros.
inline std::uint64_t top_aligned(std::uint64_t offsets, int count) {
    assert(count >= 1 && count <= 8);
    return offsets << ((-8 * count) & 63);  // 64 - 8 * count, and 0 for 8
}

// The offsets from '0' of the first `count` (1 to 8) bytes of a loaded
// word, moved to the top: ready for eight_digits_value or values_of_two.
inline std::uint64_t top_aligned_digits(std::uint64_t bytes, int count) {
    return top_aligned(digit_offsets(bytes), count);
}

// The value of the first `count` (1 to 8) digits of a loaded word.
inline std::uint64_t digits_value(std::uint64_t bytes, int count) {
    return eight_digits_value(top_aligned_digits(bytes, count));
}

// A loaded word with the point at byte `point` (0 to 7) taken out: the bytes
// after it move down one to close the gap, so the digits on both sides read
// as one run.
inline std::uint64_t without_point(std::uint64_t bytes, int point) {
    assert(point >= 0 && point < 8);
    const std::uint64_t before_point = (std::uint64_t{1} << (8 * point)) - 1;  // one shift: point < 8
    return (bytes & before_point) | ((bytes >> 8) & ~before_point);
}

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

}  // namespace loan_balance

#endif
