// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <limits>

#include <loan_balance.h>
#include "test_support.h"

namespace loan_balance {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Each case pairs a record with its expected verdict: the run ends only when principal, payment
// and years sum to zero modulo 2^64 and the rate is not greater than zero, so NaN of either sign,
// -0.0 and minus infinity end it while 1e-300 and plus infinity do not.
TEST(IsTerminatingRecord, SumOfIntegersAndRateDecide) {
    const struct {
        loan_record record;
        bool ends_run;
    } cases[] = {
        {{0, 0, 0, 0}, true},
        {{5, -5, 0, 0}, true},
        {{0, 0, 0, -2.5}, true},
        {{0, 0, 0, -3}, true},
        {{0, 0, 0, nan_value}, true},
        {{0, 0, 0, -nan_value}, true},
        {{0, 0, 0, -0.0}, true},
        {{1, 2, -3, -std::numeric_limits<double>::infinity()}, true},
        // The sum wraps in two's complement: max + 1 + min is 0.
        {{int64_max, 1, int64_min, 0}, true},
        {{int64_min, int64_min, 0, 0}, true},
        {{0, 0, 0, 5}, false},
        {{0, 0, 0, 1e-300}, false},
        {{0, 0, 0, std::numeric_limits<double>::infinity()}, false},
        {{1, 0, 0, 0}, false},
        {{int64_max, 1, 0, 0}, false},
        {{0, 0, 1, -1}, false},
    };
    for (const auto& c : cases) {
        const auto& r = c.record;
        // The record is streamed only on failure, so the message names the case that disagreed.
        EXPECT_EQ(is_terminating_record(r), c.ends_run)
            << r.principal << ' ' << r.payment << ' ' << r.years << ' ' << r.rate;
    }
}

}  // namespace
}  // namespace loan_balance
