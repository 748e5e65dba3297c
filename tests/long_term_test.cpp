// SPDX-License-Identifier: Apache-2.0
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <loan_balance.h>
#include "core/balance.h"
#include "core/long_terms.h"
#include "core/settling.h"
#include "core/work_meter.h"
#include "plain_stepping.h"
#include "test_support.h"

namespace loan_balance {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct stepping_case {
    double balance;
    double factor;
    double payment;
    std::int64_t months;
};

::testing::AssertionResult fast_matches_plain(const stepping_case& c) {
    const double plain = plainly_stepped(c.balance, c.factor, c.payment, c.months);
    const double fast = step_months_fast(c.balance, c.factor, c.payment, c.months);
    if (bits_of(fast) == bits_of(plain)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "balance " << hex_and_value(c.balance) << " factor "
                                         << hex_and_value(c.factor) << " payment " << c.payment << " months "
                                         << c.months << ": fast " << hex_and_value(fast) << ", plain "
                                         << hex_and_value(plain);
}

// Records drawn from every class the fast engine treats on its own.
class record_source {
public:
    explicit record_source(std::uint64_t seed) : random_(seed) {}

    stepping_case next(std::int64_t most_months) {
        stepping_case c{};
        c.months = uniform(0, most_months);
        c.payment = payment();
        c.factor = factor();
        c.balance = balance(c.factor, c.payment);
        return c;
    }

private:
    std::int64_t uniform(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    double payment() {
        switch (uniform(0, 5)) {
            case 0: return 0.0;
            case 1: return static_cast<double>(uniform(-3, 3));
            case 2: return static_cast<double>(uniform(-100000, 100000));
            case 3: return static_cast<double>(std::int64_t{1} << uniform(0, 62)) * (uniform(0, 1) ? 1 : -1);
            case 4:
                return static_cast<double>(
                    uniform(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
            default: return static_cast<double>(uniform(1, 5000));
        }
    }

    double factor() {
        switch (uniform(0, 9)) {
            case 0: return 1.0;
            case 1: return 1.0 + static_cast<double>(uniform(-8, 8)) * 0x1p-52;  // a few ulps
            case 2: return 1.0 + static_cast<double>(uniform(-1024, 1024)) * 0x1p-52;
            case 3: return 1.0 + static_cast<double>(uniform(-1 << 20, 1 << 20)) * 0x1p-52;
            case 4: return -1.0;
            case 5: return -unit();                              // between -1 and 0
            case 6: return -1.0 - unit() * 3.0;                  // below -1
            case 7: return monthly_factor(unit() * 40.0 - 5.0);  // everyday rates
            case 8: return monthly_factor(uniform(0, 1) ? nan_value : (uniform(0, 1) ? inf : -inf));
            default: return monthly_factor(static_cast<double>(uniform(-2400, 24000)));
        }
    }

    double balance(double factor, double payment) {
        switch (uniform(0, 5)) {
            case 0: {  // near the equilibrium where balance * factor - payment == balance
                const double equilibrium = payment / (factor - 1.0);
                if (!std::isfinite(equilibrium)) return 0.0;
                return equilibrium + static_cast<double>(uniform(-4, 4)) * std::fabs(equilibrium) * 0x1p-50;
            }
            case 1: return static_cast<double>(uniform(-1000000, 1000000));
            case 2:
                return std::ldexp(static_cast<double>(uniform(-(1 << 30), 1 << 30)), static_cast<int>(uniform(20, 60)));
            case 3:
                return static_cast<double>(
                    uniform(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
            case 4: return std::ldexp(unit() - 0.5, static_cast<int>(uniform(-1074, 1023)));
            default: return 0.0;
        }
    }

    std::mt19937_64 random_;
};

TEST(LongTerms, FastEngineEqualsPlainSteppingOnRandomRecords) {
    record_source source(1);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(fast_matches_plain(source.next(20000)));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(fast_matches_plain(source.next(2000000)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fast_matches_plain(source.next(100000000)));
}

// Records where whole levels are walked: factors 1 -+ k 2^-53 with k from
// 2^20 to 2^36, long terms, in families by what changes the walk.
class walk_source {
public:
    explicit walk_source(std::uint64_t seed) : random_(seed) {}

    double log_uniform(double low, double high) {
        return std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(random_));
    }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Up to `longest` months: a quarter near the top, the rest spread evenly
    // in the logarithm.
    std::int64_t term(double longest) {
        return static_cast<std::int64_t>(pick(0, 3) == 0 ? log_uniform(longest / 3, longest) : log_uniform(1, longest));
    }
    double principal() { return std::floor(log_uniform(1, 0x1p62)); }
    double units() { return std::floor(log_uniform(0x1p20, 0x1p36)); }
    double decay() { return 1.0 - std::ldexp(units(), -53); }
    double growth() { return 1.0 + std::ldexp(std::floor(units() / 2), -52); }  // half-ulps above 1: even
    double payment() { return std::floor(log_uniform(1, 1e15)) * (pick(0, 1) ? 1 : -1); }

private:
    std::mt19937_64 random_;
};

struct walk_family {
    const char* name;
    stepping_case (*draw)(walk_source&, double longest);
};

const walk_family walk_families[] = {
    {"decay without payment",
     [](walk_source& s, double longest) {
         return stepping_case{s.principal(), s.decay(), 0.0, s.term(longest)};
     }},
    {"decay by a power of two of units, or one off: every boundary a half",
     [](walk_source& s, double longest) {
         const double units = std::ldexp(1.0, s.pick(20, 30)) + s.pick(-1, 1);
         return stepping_case{s.principal(), 1.0 - std::ldexp(units, -53), 0.0, s.term(longest)};
     }},
    {"decay with payments of either sign",
     [](walk_source& s, double longest) {
         return stepping_case{s.principal(), s.decay(), s.payment(), s.term(longest / 4)};
     }},
    {"growth, with or without payments",
     [](walk_source& s, double longest) {
         return stepping_case{s.principal(), s.growth(), s.pick(0, 2) == 0 ? 0.0 : s.payment(), s.term(longest / 4)};
     }},
    {"payments of exactly half a unit: walks on even significands",
     [](walk_source& s, double longest) {
         const int unit = s.pick(1, 9);  // balances in [2^(52+unit), 2^(53+unit))
         const double balance = std::ldexp(std::floor(s.log_uniform(0x1p52, 0x1p53)), unit);
         const double payment = std::ldexp(2.0 * s.pick(0, 1000) + 1, unit - 1) * (s.pick(0, 1) ? 1 : -1);
         return stepping_case{balance, s.pick(0, 1) ? s.decay() : s.growth(), payment, s.term(longest / 4)};
     }},
    {"negative, subnormal and barely normal starts",
     [](walk_source& s, double longest) {
         const int which = s.pick(0, 2);
         double balance = -s.principal();
         if (which > 0) {  // subnormal, or just above them
             balance = std::ldexp(std::floor(s.log_uniform(1, 0x1p53)), -1074);
             if (which == 2) balance = -std::ldexp(balance, 3);
         }
         return stepping_case{balance, s.decay(), 0.0, s.term(longest)};
     }},
    {"factors from small rates, as records give them",
     [](walk_source& s, double longest) {
         const double rate = s.log_uniform(1e-9, 1e-4) * (s.pick(0, 1) ? 1 : -1);
         return stepping_case{s.principal(), plain_factor(rate), s.pick(0, 1) ? 0.0 : std::floor(s.log_uniform(1, 1e6)),
                              s.term(longest / 4)};
     }},
};

#ifdef LOAN_BALANCE_EXHAUSTIVE
constexpr int walk_records_per_family = 400;
#else
constexpr int walk_records_per_family = 24;
#endif

TEST(LongTerms, LevelWalksEqualPlainStepping) {
    walk_source source(4242);
    for (const auto& family : walk_families) {
        SCOPED_TRACE(family.name);
        for (int i = 0; i < walk_records_per_family; ++i) ASSERT_TRUE(fast_matches_plain(family.draw(source, 1e8)));
    }
}

// Terms just past the months a decay surely takes to come to rest: answered
// from the bound at once, and still what stepping every month gives.
TEST(LongTerms, SettledDecaysEqualPlainStepping) {
    const struct {
        double balance;
        std::int64_t units;
    } cases[] = {
        {0x1p62, std::int64_t{1} << 36},
        {-12345678901.0, (std::int64_t{1} << 36) - 1},
        {0x1p-1060, std::int64_t{3} << 34},
        {0x1.8p62, (std::int64_t{1} << 36) + 12345},
    };
    for (const auto& c : cases) {
        const month_count bound = months_to_settle(c.balance, c.units);
        ASSERT_GT(bound, 0);
        const double factor = 1.0 - std::ldexp(static_cast<double>(c.units), -53);
        EXPECT_TRUE(fast_matches_plain({c.balance, factor, 0.0, static_cast<std::int64_t>(bound) + 17}));
    }
}

// Terms either side of the months a growth beyond its equilibrium surely
// takes to overflow, and either side of the month it really does.
TEST(LongTerms, OverflowingGrowthsEqualPlainStepping) {
    const struct {
        double balance;
        double payment;
        std::int64_t units;
    } cases[] = {
        {0x1p1000, 0.0, std::int64_t{1} << 44},
        {-0x1p990, 0x1p62, (std::int64_t{1} << 44) + 2},
        {6e5, 1000.0, std::int64_t{1} << 45},  // past twice the equilibrium
        {-7.0, 5.0, std::int64_t{1} << 45},    // a payment that adds
    };
    for (const auto& c : cases) {
        const double factor = 1.0 + std::ldexp(static_cast<double>(c.units), -53);
        const month_count bound = months_to_overflow(c.balance, c.payment, c.units);
        ASSERT_GT(bound, 0);
        std::int64_t overflow = 0;
        for (double b = c.balance; std::isfinite(b); ++overflow) {
            b = b * factor;
            b = b - c.payment;
        }
        EXPECT_GE(bound, overflow);
        for (const month_count months : {month_count{overflow - 1}, month_count{overflow}, bound - 1, bound, bound + 1})
            EXPECT_TRUE(fast_matches_plain({c.balance, factor, c.payment, static_cast<std::int64_t>(months)}));
    }
}

TEST(LongTerms, FastEngineEqualsPlainSteppingOnHazards) {
    const stepping_case cases[] = {
        // Factor exactly 1 with a payment of exactly half a unit: one odd step, then settled.
        {0x1p53 + 2, 1.0, 1.0, 1000},
        {0x1p53 + 1 + 0x1p53, 1.0, 2.0, 1000},
        {-0x1p54, 1.0, -2.0, 5000},
        {0x1p55, 1.0, 3.0, 5000},
        // Where a payment stops changing any bit: from 2^(54 + its bits) on.
        {0x1p56, 1.0 + 0x1p-52, 3.0, 100000},
        {0x1p56 - 8, 1.0 + 0x1p-52, 3.0, 100000},
        {-0x1p57, 1.0 + 0x1p-40, -5.0, 100000},
        {0x1p55, 1.0 + 0x1p-30, 4.0, 100000},
        // A few ulps above and below 1, crossing binades and zero.
        {1e6, 1.0 + 0x1p-52, 1.0, 10000000},
        {-1e15, 1.0 - 0x1p-53, -7.0, 10000000},
        {3e17, 1.0 + 3 * 0x1p-52, 100.0, 10000000},
        {1.0, 1.0 + 0x1p-52, -1.0, 10000000},
        // A step of zero at a binade's edge, whose product rounds on the
        // grid of the binade beside it: the balance moves off the edge.
        {-0x1p23, 1.0 - 1073741825 * 0x1p-53, 1.0, 40000},
        {0x1p53 - 1, 1.0 + 0x1p-32, 2097152.0, 1000},
        {-0x1p52, plain_factor(-7e-13), 2.0, 100000},  // as a record of rate -7e-13 gives it
        // Oscillation around an equilibrium under a negative factor.
        {1000.5, -1.0, 1.0, 999999},
        {0.5, -0.5, -1.0, 999999},
        // Overflow to infinity, then alternating infinities.
        {1e300, 10.0, 0.0, 1000000},
        {1e300, -10.0, 0.0, 1000001},
        {0.0, inf, 1.0, 1000000},
        {5.0, nan_value, 1.0, 1000000},
        // Decay to zero and to a subnormal fixed point.
        {1e-300, 0.5, 0.0, 1000000},
        {-1e300, 0.999, 0.0, 1000000},
        // Tiny balances near 1: a zero payment in units of 2^-1000 and less.
        {1e-300, 1.0 + 0x1p-52, 0.0, 100000},
        {-3e-290, 1.0 - 0x1p-53, 0.0, 100000},
    };
    for (const auto& c : cases) EXPECT_TRUE(fast_matches_plain(c));
}

TEST(LongTerms, KnownAnswersFarBeyondPlainStepping) {
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    const struct {
        loan_record record;
        double expected;
    } cases[] = {
        {{0, 1, 1000000000000000, 0}, -0x1p53},
        {{5000000000, 4, 1000000000000000, 0}, -0x1p55},
        {{1000000000000, 1, 100000000000, 0}, -2e11},
        {{1, 0, int64_max, 0}, 1.0},
        {{1, 1, int64_max, 0}, -0x1p53},
        {{100, 10, int64_max, 12}, -inf},
        {{100, 10, int64_max, nan_value}, nan_value},
        {{100, 0, int64_max, -1200}, 0.0},
        {{100, 10, int64_max, -1200}, -10.0},
        {{100, 0, int64_max, -3600}, inf},  // an even number of months: sign restored
        {{100000, 600, int64_max, 6}, -inf},
        // Growths in the band where a level holds about a month overflow
        // after 5e10 to 7e10 months, each stepped once (70 to 80 s).
        {{1, 0, 10000000000000, 0x1.2cp-16}, inf},
        {{-1, 1, 10000000000000, 0x1.2cp-16}, -inf},
        {{1, -1, 10000000000000, 0.0000126445}, inf},
        {{std::numeric_limits<std::int64_t>::min(), 1, 10000000000000, 0.0000126445}, -inf},
        {{int64_max, 1757994246194367194, 100000000000000000, 0x1.176bf0f400000p-16}, -inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.principal);
        const double balance = balance_after_term(c.record);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(balance)) << hex_and_value(balance);
        else
            EXPECT_TRUE(same_bits(balance, c.expected));
    }
}

// A term paused at every ask goes on from where it paused: the engine does
// exactly the work it does unpaused, month for month and level for level,
// and lands on the same bits.
TEST(LongTerms, PausedAtEveryAskTheEngineDoesNothingTwice) {
    const stop_check pause_always{[](void*) { return false; }, nullptr};
    const stepping_case cases[] = {
        {1e18, monthly_factor(-1.2e-6), 0.0, std::int64_t{12} * 1000000000},                    // walks across levels
        {1152921504606846976.0, monthly_factor(-1.2e-6), 384.0, std::int64_t{12} * 100000000},  // on even significands
        {1000000.0, monthly_factor(4.25), 4000.0, std::int64_t{12} * 100000000},  // stepped, then overflows
        {1.0, monthly_factor(1.26e-5), 0.0, std::int64_t{12} * 10000000},         // stepped, a level a month
        {7.0, monthly_factor(-2400), 1.0, std::int64_t{12} * 100000000},          // repeats
    };
    for (const stepping_case& c : cases) {
        long_term_counts whole, paused;
        const double unpaused = step_months_fast(c.balance, c.factor, c.payment, c.months, &whole);
        long_term_progress progress = start_long_term(c.balance, c.factor, c.payment, c.months);
        std::uint64_t pauses = 0;
        for (;;) {
            work_meter meter = asking(pause_always);
            if (continue_long_term(progress, meter, &paused)) break;
            ++pauses;
        }
        SCOPED_TRACE(::testing::Message()
                     << "balance " << c.balance << " factor " << c.factor << ", " << pauses << " pauses");
        EXPECT_TRUE(same_bits(progress.balance, unpaused))
            << hex_and_value(progress.balance) << " against " << hex_and_value(unpaused);
        EXPECT_EQ(paused.months_stepped, whole.months_stepped);
        EXPECT_EQ(paused.months_jumped, whole.months_jumped);
        EXPECT_EQ(paused.levels_walked, whole.levels_walked);
        EXPECT_EQ(paused.looks, whole.looks);
    }
}

}  // namespace
}  // namespace loan_balance
