// SPDX-License-Identifier: Apache-2.0
// What the compiler and the target offer, decided here and nowhere else.
// Every choice has a portable fallback that gives the same bits.
#ifndef LOAN_BALANCE_PLATFORM_H
#define LOAN_BALANCE_PLATFORM_H

#include <bit>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>  // brings in the C library's own macros, __GLIBC__ among them
#include <cstring>

// Bytes are classified, and digits merged, sixteen at a time with SSE2.
#if defined(__SSE2__) && !defined(LOAN_BALANCE_NO_VECTOR_EXTENSION)
#define LOAN_BALANCE_SSE2
#include <emmintrin.h>
#endif

#include "platform/two_word_integers.h"

#ifdef __FAST_MATH__
#error \
    "loan_balance must not be built with -ffast-math: its results are defined bit for bit by IEEE rounding of every operation; drop -ffast-math (and -Ofast) for its sources"
#endif

// Every operation on doubles must round once, to double. x87 arithmetic
// (32-bit x86 without SSE2) keeps 80-bit intermediates and rounds twice.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "loan_balance needs each double operation rounded once, to double (FLT_EVAL_METHOD 0); this build keeps excess precision, which gives other results: on 32-bit x86 build with SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif

#if CHAR_BIT != 8
#error "loan_balance reads text as 8-bit bytes"
#endif

namespace loan_balance {

// Month counts (years * 12 passes 64 bits), the exact arithmetic of long
// terms and the products of the powers of ten: the compiler's own 128-bit
// integers where it has them (64-bit targets), else two words, which give
// the same values (forced with LOAN_BALANCE_TWO_WORD_INT128, to test them).
#if defined(__SIZEOF_INT128__) && !defined(LOAN_BALANCE_TWO_WORD_INT128)
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;
#else
using int128 = two_word_int;
using uint128 = two_word_uint;
#endif

// Eight digits at a time are read from one 64-bit load, byte 0 first.
inline constexpr bool little_endian = std::endian::native == std::endian::little;

// x < 0 ? wrapped : x, as a conditional move. Compilers turn the plain
// expression into a branch, which guesses wrong half the time when the sign
// is a coin toss and the value is on a loop's critical path.
inline std::int64_t wrap_if_negative(std::int64_t x, std::int64_t wrapped) {
#if defined(__x86_64__)
    asm("test %[x], %[x]\n\tcmovs %[wrapped], %[x]" : [x] "+r"(x) : [wrapped] "r"(wrapped) : "cc");
    return x;
#elif defined(__aarch64__)
    asm("cmp %[x], #0\n\tcsel %[x], %[wrapped], %[x], lt" : [x] "+r"(x) : [wrapped] "r"(wrapped) : "cc");
    return x;
#else
    return x < 0 ? wrapped : x;
#endif
}

// The index of the lowest set bit of a word known not to be 0: one
// instruction, where std::countr_zero must also handle 0.
inline int lowest_set_bit(std::uint64_t bits) {
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    return std::countr_zero(bits);
#endif
}

// Bit i of each mask stands for at[i], for the 64 bytes from `at`: white
// space holds the bytes 9 to 13 and 32 (the C locale's white space), digits
// the bytes '0' to '9'. SSE2, which every x86-64 has, classifies sixteen
// bytes per compare; elsewhere byte by byte, with the same bits.
inline constexpr std::size_t classified_bytes = 64;

struct byte_classes {
    std::uint64_t white_space;
    std::uint64_t digits;
};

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
        const __m128i spaces = _mm_or_si128(in_range('\t', '\r'), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
        classes.white_space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(spaces))} << (16 * i);
        classes.digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(in_range('0', '9')))} << (16 * i);
    }
#else
    for (std::size_t i = 0; i < classified_bytes; ++i) {
        const unsigned b = at[i];
        classes.white_space |= std::uint64_t{b == ' ' || (b >= '\t' && b <= '\r')} << i;
        classes.digits |= std::uint64_t{b >= '0' && b <= '9'} << i;
    }
#endif
    return classes;
}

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

}  // namespace loan_balance

// Inlining decided by hand where the compiler's guess costs: cold paths kept
// out of hot loops, and hot pieces kept inside them.
#if defined(__GNUC__)
#define LOAN_BALANCE_NOINLINE [[gnu::noinline]]
#define LOAN_BALANCE_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define LOAN_BALANCE_NOINLINE
#define LOAN_BALANCE_ALWAYS_INLINE inline
#endif

// Eight doubles stepped side by side as one value: the compiler's vector
// extension, which the target's vector unit carries out lane by lane with the
// same roundings as scalar arithmetic; elsewhere a plain array that gives the
// same bits one lane at a time.
#if defined(__GNUC__) && !defined(LOAN_BALANCE_NO_VECTOR_EXTENSION)
typedef double eight_doubles __attribute__((vector_size(8 * sizeof(double))));
#else
struct eight_doubles {
    double lane[8];
};
inline eight_doubles operator*(const eight_doubles& a, const eight_doubles& b) {
    eight_doubles product;
    for (int i = 0; i < 8; ++i) product.lane[i] = a.lane[i] * b.lane[i];
    return product;
}
inline eight_doubles operator-(const eight_doubles& a, const eight_doubles& b) {
    eight_doubles difference;
    for (int i = 0; i < 8; ++i) difference.lane[i] = a.lane[i] - b.lane[i];
    return difference;
}
#endif

// Code chosen at run time for the machine it runs on. That needs ifunc, which
// x86-64 ELF has with glibc or FreeBSD's loader (not musl, not Mach-O).
// Everywhere else the same code is compiled once for the target's own
// baseline (NEON on aarch64, SSE2 on plain x86-64). Integer and vector
// instructions give the same bits in every clone, and no clone fuses a
// multiply and an add, as every target builds with -ffp-contract=off. Only
// on functions local to a file: clang 14 compiles a function declared
// elsewhere without the attribute once, for the newest clone alone.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GLIBC__) || defined(__FreeBSD__)) && \
    !defined(LOAN_BALANCE_NO_DISPATCH)
// Bytes are classified 32 at a time where AVX2 is present.
#define LOAN_BALANCE_AVX2_CLASSIFY
// Lanes step in the widest vector unit present.
#define LOAN_BALANCE_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
// The structural pass and the writer are chains of bit operations. x86-64-v3
// clears a lowest set bit in one instruction (blsr) and shifts by a count in
// any register (shlx), which runs whole books 2-5% faster.
#define LOAN_BALANCE_BIT_INSTRUCTIONS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LOAN_BALANCE_WIDEST_VECTORS
#define LOAN_BALANCE_BIT_INSTRUCTIONS
#endif

#if defined(LOAN_BALANCE_AVX2_CLASSIFY)
#include <immintrin.h>

namespace loan_balance {

// classify_bytes in two compares of 32 bytes where it took four of 16, for
// code that is run only where AVX2 is present.
[[gnu::target("avx2")]] inline byte_classes classify_bytes_avx2(const unsigned char* at) {
    byte_classes classes{0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        __m256i bytes;
        std::memcpy(&bytes, at + 32 * i, sizeof bytes);
        // b in low..high as one signed compare, as classify_bytes makes it.
        const __m256i controls =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + ('\r' - '\t') + 1)),
                              _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(-128 - '\t'))));
        const __m256i spaces = _mm256_or_si256(controls, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')));
        const __m256i digits =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + ('9' - '0') + 1)),
                              _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(-128 - '0'))));
        classes.white_space |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(spaces))} << (32 * i);
        classes.digits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digits))} << (32 * i);
    }
    return classes;
}

}  // namespace loan_balance
#endif

#endif
