// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <loan_balance.h>
#include "test_support.h"

namespace loan_balance {
namespace {

std::string formatted(double value) {
    char text[balance_text_capacity];
    return std::string(text, format_balance(value, text));
}

TEST(FormatBalance, WritesDefaultStreamForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // Plain and scientific forms, trailing zeros and the point dropped.
        {-20.0, "-20"},
        {112.68250301319698, "112.683"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.5, "0.5"},
        {1e6, "1e+06"},
        {0.000015, "1.5e-05"},
        {100000.0, "100000"},
        {120000.0, "120000"},
        {0.0001, "0.0001"},
        {0.000123456, "0.000123456"},
        {-1.2345678e-100, "-1.23457e-100"},
        {1e100, "1e+100"},
        // Rounding carries into the next decade, and the notation follows.
        {999999.4, "999999"},
        {999999.5, "1e+06"},
        {9.999995e-05, "0.0001"},
        {9.9999949999e-05, "9.99999e-05"},
        {99999.95, "99999.9"},  // the double lies just below the half
        {0.99999951, "1"},
        {9.9999951e99, "1e+100"},
        // Exact ties go to the even digit, wherever the point is.
        {999998.5, "999998"},
        {123456.5, "123456"},
        {123457.5, "123458"},
        {1234565.0, "1.23456e+06"},
        {1234575.0, "1.23458e+06"},
        {0.1234565, "0.123456"},        // the double lies just below the half
        {0.0001234565, "0.000123457"},  // and this one just above it
        {2.000005e19, "2e+19"},         // past 2^64, where exact arithmetic finds the tie
        {2.000015e19, "2.00002e+19"},
        // The ends of the range.
        {1e-310, "1e-310"},
        {4.9406564584124654e-324, "4.94066e-324"},
        {2.2250738585072014e-308, "2.22507e-308"},
        {1.7976931348623157e308, "1.79769e+308"},
        {-1.7976931348623157e308, "-1.79769e+308"},
        // Not numbers: NaN never shows its sign.
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted(c.value), c.text) << hex_and_value(c.value);
        if (!std::isnan(c.value)) {  // the table itself must say what printf says
            char reference[64];
            std::snprintf(reference, sizeof reference, "%g", c.value);
            EXPECT_STREQ(c.text, reference);
        }
    }
}

// printf's %g is the reference for every finite value.
TEST(FormatBalance, AgreesWithPrintfOnRandomBitPatterns) {
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isnan(value)) continue;
        char reference[64];
        std::snprintf(reference, sizeof reference, "%g", value);
        ASSERT_EQ(formatted(value), reference) << hex_and_value(value);
    }
}

}  // namespace
}  // namespace loan_balance
