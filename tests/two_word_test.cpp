// SPDX-License-Identifier: Apache-2.0
// The two-word 128-bit integers against the compiler's own, operation by
// operation, on values drawn at random and at the edges of each word.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/two_word_integers.h"

namespace loan_balance {
namespace {

#ifdef __SIZEOF_INT128__
// The compiler's own 128-bit types are the reference the two-word type is checked against;
// __extension__ keeps pedantic builds from warning about them.
__extension__ typedef __int128 native_int;
__extension__ typedef unsigned __int128 native_uint;

// The high word is taken from the unsigned type so the shift moves bits without sign extension;
// the low word is v truncated to 64 bits.
two_word_int two_word(native_int v) {
    two_word_int w;
    w.high = static_cast<std::uint64_t>(static_cast<native_uint>(v) >> 64);
    w.low = static_cast<std::uint64_t>(v);
    return w;
}

// Going through the unsigned type makes the conversion back to signed wrap, so two all-ones words
// come back as -1.
native_int native(const two_word_int& w) {
    return static_cast<native_int>((static_cast<native_uint>(w.high) << 64) | w.low);
}

::testing::AssertionResult same(const two_word_int& got, native_int want, const char* what, native_int a,
                                native_int b) {
    // Operands and results are printed as high:low pairs of hex words, so a failing case can be
    // rebuilt.
    if (native(got) == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " of " << std::hex << static_cast<std::uint64_t>(a >> 64) << ':'
                                         << static_cast<std::uint64_t>(a) << " and "
                                         << static_cast<std::uint64_t>(b >> 64) << ':' << static_cast<std::uint64_t>(b)
                                         << ": got " << got.high << ':' << got.low << ", want "
                                         << static_cast<std::uint64_t>(want >> 64) << ':'
                                         << static_cast<std::uint64_t>(want);
}

// Five small values come first. Then come ±2^bit and their neighbours for bits 30 to 126, which
// put carries and borrows right at the word boundary at bit 64. Last come 3000 random values
// shifted right by 0 to 119 bits, so magnitudes of every width occur.
std::vector<native_int> interesting_values() {
    std::vector<native_int> values;
    const native_int one = 1;
    for (const native_int v : {native_int{0}, one, native_int{-1}, native_int{2}, native_int{-2}}) values.push_back(v);
    for (int bit = 30; bit < 127; bit += 1) {
        for (const native_int delta : {native_int{-1}, native_int{0}, native_int{1}}) {
            values.push_back((one << bit) + delta);
            values.push_back(-(one << bit) + delta);
        }
    }
    // A fixed seed keeps the value set the same on every run.
    std::mt19937_64 random(128);
    for (int i = 0; i < 3000; ++i) {
        const native_int wide = static_cast<native_int>((static_cast<native_uint>(random()) << 64) | random());
        values.push_back(wide >> (random() % 120));
    }
    return values;
}

// Each value is paired with a random partner. Sum, difference and product are expected through the
// unsigned type, so they wrap modulo 2^128 instead of overflowing.
TEST(TwoWordIntegers, ArithmeticAgreesWithTheCompilers) {
    const auto values = interesting_values();
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const native_int a = values[i];
        const native_int b = values[random() % values.size()];
        const two_word_int x = two_word(a), y = two_word(b);
        ASSERT_TRUE(same(x + y, static_cast<native_int>(static_cast<native_uint>(a) + static_cast<native_uint>(b)),
                         "sum", a, b));
        ASSERT_TRUE(same(x - y, static_cast<native_int>(static_cast<native_uint>(a) - static_cast<native_uint>(b)),
                         "difference", a, b));
        ASSERT_TRUE(same(x * y, static_cast<native_int>(static_cast<native_uint>(a) * static_cast<native_uint>(b)),
                         "product", a, b));
        ASSERT_TRUE(same(x & y, a & b, "and", a, b));
        ASSERT_TRUE(same(x | y, a | b, "or", a, b));
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x == y, a == b);
        ASSERT_EQ(x >= y, a >= b);
        const int shift = static_cast<int>(random() % 128);
        ASSERT_TRUE(
            same(x << shift, static_cast<native_int>(static_cast<native_uint>(a) << shift), "left shift", a, shift));
        // The native signed right shift here is arithmetic, so the two-word shift must extend the
        // sign.
        ASSERT_TRUE(same(x >> shift, a >> shift, "right shift", a, shift));
        // Divisors whose magnitude fits in 64 bits, small ones among them.
        native_int divisor = static_cast<native_int>(random() >> (random() % 64));
        // A zero divisor becomes 3, so no division by zero is asked for.
        if (divisor == 0) divisor = 3;
        if (random() & 1) divisor = -divisor;
        ASSERT_TRUE(same(x / two_word(divisor), a / divisor, "quotient", a, divisor));
        ASSERT_TRUE(same(x % two_word(divisor), a % divisor, "remainder", a, divisor));
    }
}

// Widening from int64 and uint64 must extend by sign and by zero, and the conversion from double
// truncates. Narrowing to int64 keeps the low word.
TEST(TwoWordIntegers, ConversionsAgreeWithTheCompilers) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        const auto word = static_cast<std::int64_t>(random());
        ASSERT_TRUE(same(two_word_int(word), native_int{word}, "from int64", word, 0));
        ASSERT_TRUE(same(two_word_int(static_cast<std::uint64_t>(word)), native_int{static_cast<std::uint64_t>(word)},
                         "from uint64", word, 0));
        const double real = std::ldexp(static_cast<double>(word), static_cast<int>(random() % 64));  // below 2^127
        ASSERT_TRUE(same(two_word_int(real), static_cast<native_int>(real), "from double", word, 0));
        const native_int wide = static_cast<native_int>((static_cast<native_uint>(random()) << 64) | random());
        ASSERT_EQ(static_cast<std::int64_t>(two_word(wide)), static_cast<std::int64_t>(wide));
        // After the shift by 75 at most 53 significant bits remain, so both conversions to double
        // are exact and can be compared for equality.
        ASSERT_EQ(static_cast<double>(two_word(wide >> 75)), static_cast<double>(wide >> 75));  // exact: 53 bits
    }
}
#else
// Without __int128 only this one test is registered, and it reports itself as skipped.
TEST(TwoWordIntegers, ArithmeticAgreesWithTheCompilers) { GTEST_SKIP() << "no __int128 to compare with"; }
#endif

}  // namespace
}  // namespace loan_balance
