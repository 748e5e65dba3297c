// SPDX-License-Identifier: Apache-2.0
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <loan_balance.h>
#include "core/balance.h"
#include "core/lanes.h"
#include "core/work_meter.h"
#include "test_support.h"

namespace loan_balance {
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
        SCOPED_TRACE(::testing::Message() << r.principal << ' ' << r.payment << ' ' << r.years << ' ' << r.rate);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(balance_after_term(r)));
        else
            EXPECT_TRUE(same_bits(balance_after_term(r), c.expected));
    }
}

// The lanes at each vector level, each held to the same bits: the checks
// below run at every level this machine runs, and are skipped at the rest.
class BalancesOfRecords : public ::testing::TestWithParam<vector_level> {
protected:
    void SetUp() override {
        if (!level_runs_here(GetParam())) GTEST_SKIP() << name_of(GetParam()) << " does not run here";
    }

    void balances_of_records(const loan_record* records, std::size_t count, double* balances) const {
        work_meter never = unstoppable();
        ASSERT_TRUE(balances_at_level(GetParam(), records, count, balances, never));
    }
};

INSTANTIATE_TEST_SUITE_P(Levels, BalancesOfRecords, ::testing::ValuesIn(every_vector_level),
                         [](const ::testing::TestParamInfo<vector_level>& level) { return name_of(level.param); });

TEST(BalancesOfRecords, TheChosenLevelIsTheWidestThatRunsHere) {
    for (const vector_level level : every_vector_level) {
        if (!level_runs_here(level)) continue;
        EXPECT_EQ(chosen_level(), level) << name_of(chosen_level()) << " is chosen, but " << name_of(level) << " runs";
        return;
    }
    FAIL() << "no level runs here";
}

// Blocks step many records side by side; each must come out exactly as it
// does alone, in its own place, whatever its neighbours' terms are.
TEST_P(BalancesOfRecords, EqualOneAtATime) {
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::int64_t> amount(-2000000, 2000000), payment(-20000, 20000);
    std::uniform_int_distribution<std::int64_t> years(-3, 45), pick(0, 15);
    std::uniform_real_distribution<double> rate(-30.0, 30.0);
    std::vector<loan_record> records(5000);
    for (auto& r : records) {
        r = {amount(random), payment(random), years(random), rate(random)};
        switch (pick(random)) {
            case 0: r.years = 0; break;
            case 1: r.years = 341; break;                       // the longest stepped in lanes
            case 2: r.years = 342 + pick(random) * 100; break;  // stepped alone
            case 3: r.rate = std::numeric_limits<double>::quiet_NaN(); break;
            case 4: r.rate = -3600; break;
            case 5: r.principal = std::numeric_limits<std::int64_t>::max(); break;
            default: break;
        }
    }
    for (const std::size_t count : {std::size_t{1}, std::size_t{31}, std::size_t{33}, records.size()}) {
        std::vector<double> balances(count);
        balances_of_records(records.data(), count, balances.data());
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(same_bits(balances[i], balance_after_term(records[i]))) << "record " << i;
    }
}

// A lane whose term is over waits for the rest of its group, holding its
// balance. Each balance here ends a year or two before its neighbours, all
// in one group, and must come out as it was when its term ended.
TEST_P(BalancesOfRecords, KeepEveryKindOfBalanceWhileTheGroupStepsOn) {
    struct held_case {
        const char* kind;
        loan_record record;
        int fp_class;
    };
    const held_case cases[] = {
        {"NaN", {1000, 10, 1, nan_value}, FP_NAN},
        {"infinity", {1, 0, 1, 1e300}, FP_INFINITE},
        {"minus infinity", {-1, 0, 2, 1e300}, FP_INFINITE},
        {"minus zero", {-1, 0, 1, -1200}, FP_ZERO},
        {"subnormal", {1000, 0, 2, -1199.9999999999}, FP_SUBNORMAL},
        {"ordinary", {200000, 1500, 2, 6.5}, FP_NORMAL},
    };
    // Longest first: the cases fill the last group, beside longer terms, whatever the level's group size.
    std::vector<loan_record> records(90, loan_record{150000, 1000, 3, 5.0});
    for (const auto& c : cases) records.push_back(c.record);
    std::vector<double> balances(records.size());
    balances_of_records(records.data(), records.size(), balances.data());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const double alone = balance_after_term(records[i]);
        if (i >= 90) {
            const auto& c = cases[i - 90];
            SCOPED_TRACE(c.kind);
            ASSERT_EQ(std::fpclassify(alone), c.fp_class);  // the case is what it says
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(balances[i]), std::bit_cast<std::uint64_t>(alone))
            << "record " << i << std::hexfloat << ": lanes " << balances[i] << ", alone " << alone;
    }
}

// A book of one term is stepped in the order it comes; a single record of
// another term, anywhere, must put the window back through the sort.
TEST_P(BalancesOfRecords, EqualOneAtATimeInBooksOfOneTerm) {
    struct book {
        const char* name;
        std::int64_t years;
        std::size_t odd_one;  // index of the record with another term, or none
        std::int64_t odd_years;
    };
    constexpr std::size_t none = ~std::size_t{0};
    const book books[] = {
        {"thirty years", 30, none, 0},
        {"one year", 1, none, 0},
        {"the longest in lanes", 341, none, 0},
        {"a shorter term first", 30, 0, 29},
        {"a longer term in the middle", 30, 700, 31},
        {"a shorter term last of a window", 30, lanes_window_size - 1, 29},
        {"no term in the middle", 30, 500, 0},
        {"a term stepped alone", 30, 900, 342},
    };
    std::mt19937_64 random(6);
    std::uniform_int_distribution<std::int64_t> amount(5000, 2000000), payment(100, 20000);
    std::uniform_real_distribution<double> rate(0.0, 15.0);
    for (const auto& b : books) {
        SCOPED_TRACE(b.name);
        std::vector<loan_record> records(2 * lanes_window_size + 452);  // two whole windows and a part
        for (auto& r : records) r = {amount(random), payment(random), b.years, rate(random)};
        if (b.odd_one != none) records[b.odd_one].years = b.odd_years;
        std::vector<double> balances(records.size());
        balances_of_records(records.data(), records.size(), balances.data());
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_TRUE(same_bits(balances[i], balance_after_term(records[i]))) << "record " << i;
    }
}

}  // namespace
}  // namespace loan_balance
