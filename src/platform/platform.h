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

// One vector level built alone (CMake's LOAN_BALANCE_VECTOR_LEVEL): the
// build targets that level's unit, every kernel is compiled for it, and
// nothing is chosen at run time. The generic level is the plain code,
// without the compiler's vector extension or any vector instruction.
#if defined(LOAN_BALANCE_VECTOR_LEVEL_AVX512) || defined(LOAN_BALANCE_VECTOR_LEVEL_AVX2) || \
    defined(LOAN_BALANCE_VECTOR_LEVEL_SSE2) || defined(LOAN_BALANCE_VECTOR_LEVEL_GENERIC)
#define LOAN_BALANCE_ONE_LEVEL
#endif
#if defined(LOAN_BALANCE_VECTOR_LEVEL_GENERIC) && !defined(LOAN_BALANCE_NO_VECTOR_EXTENSION)
#define LOAN_BALANCE_NO_VECTOR_EXTENSION
#endif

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

// Doubles stepped side by side as one value: the compiler's vector
// extension, which the vector unit carries out lane by lane with the same
// roundings as scalar arithmetic. One lane is a plain double, which is all
// there is without the extension.
namespace loan_balance {
#if defined(__GNUC__) && !defined(LOAN_BALANCE_NO_VECTOR_EXTENSION)
#define LOAN_BALANCE_VECTOR_EXTENSION
template <std::size_t lanes>
struct lane_vector {
    typedef double type __attribute__((vector_size(lanes * sizeof(double))));
};
#else
template <std::size_t lanes>
struct lane_vector;
#endif
template <>
struct lane_vector<1> {
    using type = double;
};
}  // namespace loan_balance

// The vector levels the lanes are compiled for; the widest the machine has
// runs. On x86-64 with ifunc (ELF, with glibc's or FreeBSD's loader; not
// musl, not Mach-O) every x86 level is compiled, each of its functions for
// its own unit, and the machine's is chosen at run time: AVX-512, AVX2, or
// SSE2, which every x86-64 has. Elsewhere the lanes have the target's
// baseline unit: 128-bit vectors (NEON on aarch64, VSX on ppc64le), or plain
// doubles where the baseline has none. A build of one level compiles that
// one alone. Integer and vector instructions give the same bits at every
// level, and no level fuses a multiply and an add: every target builds with
// -ffp-contract=off. Target attributes go on functions local to a file
// alone: clang 14 compiles a function declared elsewhere without the
// attribute once, for the newest target alone.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GLIBC__) || defined(__FreeBSD__)) && \
    !defined(LOAN_BALANCE_NO_DISPATCH) && !defined(LOAN_BALANCE_ONE_LEVEL) && defined(LOAN_BALANCE_VECTOR_EXTENSION)
#define LOAN_BALANCE_LEVELS_AT_RUN_TIME
#define LOAN_BALANCE_LEVEL_AVX512 __attribute__((target("avx512f")))
#define LOAN_BALANCE_LEVEL_AVX2 __attribute__((target("avx2")))
#define LOAN_BALANCE_LEVEL_BASELINE
#define LOAN_BALANCE_LEVEL_GENERIC
namespace loan_balance {
inline bool machine_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
inline bool machine_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
}  // namespace loan_balance
#elif defined(LOAN_BALANCE_VECTOR_LEVEL_AVX512)
#if !defined(__AVX512F__)
#error "a build of AVX-512's level alone needs its instructions (-march=x86-64-v4, as CMake sets)"
#endif
#define LOAN_BALANCE_LEVEL_AVX512
#elif defined(LOAN_BALANCE_VECTOR_LEVEL_AVX2)
#if !defined(__AVX2__)
#error "a build of AVX2's level alone needs its instructions (-march=x86-64-v3, as CMake sets)"
#endif
#define LOAN_BALANCE_LEVEL_AVX2
#elif defined(LOAN_BALANCE_VECTOR_LEVEL_SSE2)
#define LOAN_BALANCE_LEVEL_BASELINE
#elif defined(LOAN_BALANCE_VECTOR_LEVEL_GENERIC)
#define LOAN_BALANCE_LEVEL_GENERIC
#else
#if defined(LOAN_BALANCE_VECTOR_EXTENSION) && (defined(__SSE2__) || defined(__ARM_NEON) || defined(__VSX__))
#define LOAN_BALANCE_LEVEL_BASELINE
#endif
#define LOAN_BALANCE_LEVEL_GENERIC
#endif

namespace loan_balance {
// x86 arithmetic takes one operand from memory: a value that leaves its
// register is read back at the cost of a load, not an instruction.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool memory_operands = true;
#else
inline constexpr bool memory_operands = false;
#endif

// The registers of the baseline unit, each holding two doubles: 8 xmm on
// 32-bit x86, 16 on x86-64, 32 for NEON and VSX doubles.
#if defined(__i386__)
inline constexpr std::size_t baseline_vector_registers = 8;
#elif defined(__x86_64__)
inline constexpr std::size_t baseline_vector_registers = 16;
#else
inline constexpr std::size_t baseline_vector_registers = 32;
#endif
}  // namespace loan_balance

// Bytes are classified 32 at a time where AVX2 is present: chosen at run
// time beside the SSE2 classifier, or always in a build for AVX2's level.
#if defined(LOAN_BALANCE_LEVELS_AT_RUN_TIME) || \
    ((defined(LOAN_BALANCE_VECTOR_LEVEL_AVX2) || defined(LOAN_BALANCE_VECTOR_LEVEL_AVX512)) && defined(__AVX2__))
#define LOAN_BALANCE_AVX2_CLASSIFY
#endif

// The structural pass and the writer are chains of bit operations. x86-64-v3
// clears a lowest set bit in one instruction (blsr) and shifts by a count in
// any register (shlx), which runs whole books 2-5% faster: where levels are
// chosen at run time, they are cloned for it; a build of one level gets the
// instructions its level has.
#if defined(LOAN_BALANCE_LEVELS_AT_RUN_TIME)
#define LOAN_BALANCE_BIT_INSTRUCTIONS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LOAN_BALANCE_BIT_INSTRUCTIONS
#endif

#endif
