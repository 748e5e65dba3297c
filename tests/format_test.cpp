// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "loan_balance.h"
#include "test_support.h"

namespace loan_balance {
namespace {

std::string formatted(double value) {
    char text[max_balance_text];
    return std::string(text, format_balance(value, text));
}

TEST(FormatBalance, WritesDefaultStreamForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-20.0, "-20"},
        {112.68250301319698, "112.683"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.5, "0.5"},
        {1e6, "1e+06"},
        {0.000015, "1.5e-05"},
        // Rounding to six digits can carry into the next decade.
        {999999.4, "999999"},
        {999999.5, "1e+06"},
        {999998.5, "999998"},  // an exact tie goes to even
        {0.0001, "0.0001"},
        {0.000099999, "9.9999e-05"},
        {123456.5, "123456"},
        {1e-310, "1e-310"},
        {4.9406564584124654e-324, "4.94066e-324"},
        {1.7976931348623157e308, "1.79769e+308"},
        {-1.2345678e-100, "-1.23457e-100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.text) << hex_and_value(c.value);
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
