// SPDX-License-Identifier: Apache-2.0
// Bytes classified 64 at a time into white space and digits, for the
// structural pass: one kernel for each instruction set, beside the scanner
// that uses them, each giving the same bits.
#ifndef LOAN_BALANCE_READER_BYTE_CLASSES_H
#define LOAN_BALANCE_READER_BYTE_CLASSES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "text/characters.h"

#if defined(LOAN_BALANCE_AVX2_CLASSIFY)
#include <immintrin.h>
#endif

namespace loan_balance {

// Bit i of each mask stands for at[i], for the 64 bytes from `at`: white
// space holds the C locale's white space (characters.h), digits the bytes
// '0' to '9'. SSE2, which every x86-64 has, classifies sixteen bytes per
// compare; elsewhere eight at a time in a word, with the same bits.
inline constexpr std::size_t classified_bytes = 64;

struct byte_classes {
    std::uint64_t white_space;
    std::uint64_t digits;
};

#if !defined(LOAN_BALANCE_SSE2)
// Eight bytes at a time in a 64-bit word where there is no vector unit:
// byte i of the text in the word's byte i, whatever the target's order.
inline std::uint64_t load_bytes(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return as_little_endian(word);
}

// The top bit of each byte of the word that lies in low..high (bounds below
// 0x80): with the top bits cleared, adding 0x80 - low sets a byte's top bit
// when it is at least low, and adding 0x80 - (high + 1) when it is past
// high, and no sum carries into the next byte. A byte with its top bit set
// is in no such range.
inline std::uint64_t bytes_in_range(std::uint64_t word, char low, char high) {
    constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
    const std::uint64_t low_bits = word & ~tops;
    const std::uint64_t from_low = low_bits + ones * static_cast<std::uint64_t>(0x80 - low);
    const std::uint64_t past_high = low_bits + ones * static_cast<std::uint64_t>(0x80 - (high + 1));
    return from_low & ~past_high & ~word & tops;
}

// The top bits of the eight bytes as eight bits, byte i's as bit i: the
// multiplier moves byte i's top bit, at 8i + 7, to bit 56 + i, where no
// other product lands.
inline std::uint8_t top_bits_of(std::uint64_t tops) {
    return static_cast<std::uint8_t>((tops * 0x0002040810204081) >> 56);
}
#endif

inline byte_classes classify_bytes(const unsigned char* at) {
    byte_classes classes{0, 0};
#if defined(LOAN_BALANCE_SSE2)
    for (std::size_t i = 0; i < 4; ++i) {
        __m128i bytes;
        std::memcpy(&bytes, at + 16 * i, sizeof bytes);
        // b in low..high, as one signed compare: adding -128 - low moves
        // the range to the bottom of the signed bytes, and nothing else there.
        const auto in_range = [&bytes](char low, char high) {
            const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(-128 - low)));
            return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (high - low) + 1)));
        };
        const __m128i spaces = _mm_or_si128(in_range(first_control_space, last_control_space),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(blank_space)));
        classes.white_space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(spaces))} << (16 * i);
        classes.digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(in_range('0', '9')))} << (16 * i);
    }
#else
    for (std::size_t i = 0; i < classified_bytes / 8; ++i) {
        const std::uint64_t word = load_bytes(at + 8 * i);
        classes.white_space |= std::uint64_t{top_bits_of(bytes_in_range(word, first_control_space, last_control_space) |
                                                         bytes_in_range(word, blank_space, blank_space))}
                               << (8 * i);
        classes.digits |= std::uint64_t{top_bits_of(bytes_in_range(word, '0', '9'))} << (8 * i);
    }
#endif
    return classes;
}

#if defined(LOAN_BALANCE_AVX2_CLASSIFY)

// classify_bytes in two compares of 32 bytes where it took four of 16, for
// code that is run only where AVX2 is present.
[[gnu::target("avx2")]] inline byte_classes classify_bytes_avx2(const unsigned char* at) {
    byte_classes classes{0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        __m256i bytes;
        std::memcpy(&bytes, at + 32 * i, sizeof bytes);
        // b in low..high as one signed compare, as classify_bytes makes it.
        const __m256i controls = _mm256_cmpgt_epi8(
            _mm256_set1_epi8(static_cast<char>(-128 + (last_control_space - first_control_space) + 1)),
            _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(-128 - first_control_space))));
        const __m256i spaces = _mm256_or_si256(controls, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(blank_space)));
        const __m256i digits =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + ('9' - '0') + 1)),
                              _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(-128 - '0'))));
        classes.white_space |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(spaces))} << (32 * i);
        classes.digits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digits))} << (32 * i);
    }
    return classes;
}

#endif

}  // namespace loan_balance

#endif
