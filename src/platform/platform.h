// SPDX-License-Identifier: Apache-2.0
// What the compiler and the target offer, decided here and nowhere else.
// Every choice has a portable fallback that gives the same bits.
#ifndef LOAN_BALANCE_PLATFORM_PLATFORM_H
#define LOAN_BALANCE_PLATFORM_PLATFORM_H

#include <bit>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>  // brings in the C library's own macros, __GLIBC__ among them

// Bytes are classified, and digits merged, sixteen at a time with SSE2 (the
// kernels are the text layer's and the reader's; the choice is made here).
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

// Words of text hold byte 0 in their low byte, whatever the target's order.
inline constexpr bool little_endian = std::endian::native == std::endian::little;

// A word loaded from memory, as little-endian: a big-endian target reverses
// its bytes, in one instruction where the compiler has one, so that every
// word of text has byte 0 low on every target.
inline std::uint64_t as_little_endian(std::uint64_t word) {
    if constexpr (little_endian) return word;
#if defined(__GNUC__)
    return __builtin_bswap64(word);
#else
    std::uint64_t reversed = 0;
    for (int i = 0; i < 8; ++i) reversed |= ((word >> (8 * i)) & 0xff) << (8 * (7 - i));
    return reversed;
#endif
}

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

#endif
