// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests: bit-exact comparison of doubles, hex on failure.
#ifndef LOAN_BALANCE_TEST_SUPPORT_H
#define LOAN_BALANCE_TEST_SUPPORT_H

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

inline std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

inline std::string hex_and_value(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " (%.17g)", bits_of(value), value);
    return text;
}

// Passes when both doubles have the same bit pattern; prints both in hex otherwise.
inline ::testing::AssertionResult same_bits(double actual, double expected) {
    if (bits_of(actual) == bits_of(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << hex_and_value(actual) << ", want " << hex_and_value(expected);
}

#endif
