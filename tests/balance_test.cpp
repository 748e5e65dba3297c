#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "loan_balance.h"
#include "test_support.h"

namespace {

struct balance_case {
    loan_record record;
    double expected;
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(BalanceAfterTerm, MatchesKnownBalancesBitForBit) {
    const balance_case cases[] = {
        // Worked values: factor exactly 1, growth only, a factor of 0, no months.
        {{100, 10, 1, 0}, -20.0},
        {{100, 0, 1, 12}, 112.68250301319698},
        {{100, 0, 1, 6}, 106.16778118644979},
        {{100, 30, 1, -1200}, -30.0},
        {{7, 0, 0, 3}, 7.0},
        {{0, 0, 0, 5}, 0.0},
        // A fused multiply-subtract gives other bits for these long terms.
        {{100000, 600, 30, 6}, from_bits(0xc07c3811637db009)},
        {{250000, 1500, 25, 5.375}, from_bits(0x40c471042a6e51ee)},
        {{1000000, 7000, 30, 7.25}, from_bits(0xc10be4088f865b1e)},
        // No months: negative and zero terms give the principal untouched.
        {{-5, 3, -1, 9}, -5.0},
        {{int64_max, 1, -int64_max, 1}, 9223372036854775808.0},
        {{3, 1, 0, nan_value}, 3.0},
        // A factor of 0 turns a negative principal into -0, and -0 - 0 stays -0.
        {{-5, 0, 1, -1200}, -0.0},
        // NaN rates poison every month; infinities pass through.
        {{100, 1, 1, nan_value}, nan_value},
        {{0, 1, 1, inf}, nan_value},
        {{1, 0, 100, 1e300}, inf},
        {{-1, 0, 100, 1e300}, -inf},
        // Rates below -1200 flip the sign every month.
        {{1, 0, 1, -3600}, 4096.0},
        {{1, 0, 1, -2400}, 1.0},
    };
    for (const auto& c : cases) {
        const auto& r = c.record;
        SCOPED_TRACE(::testing::Message() << r.principal << ' ' << r.payment << ' ' << r.years
                                          << ' ' << r.rate);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(balance_after_term(r)));
        else
            EXPECT_TRUE(same_bits(balance_after_term(r), c.expected));
    }
}

}  // namespace
