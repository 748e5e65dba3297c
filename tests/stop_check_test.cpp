// SPDX-License-Identifier: Apache-2.0
// Stopping long work early: finished answers keep every bit, a stop is
// honoured at the next ask, and the asks come at a steady pace of work
// however the engine gets through the months.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <loan_balance.h>
#include "plain_stepping.h"
#include "test_support.h"

namespace loan_balance {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Counts the asks and says stop at ask number `stop_at` (never when 0).
struct counting_check {
    std::uint64_t asks = 0;
    std::uint64_t stop_at = 0;

    static bool keep_going(void* context) {
        auto& self = *static_cast<counting_check*>(context);
        ++self.asks;
        return self.asks != self.stop_at;
    }
    stop_check check() { return {keep_going, this}; }
};

// A decay by 1 - 1e-9 a month from 1e18 for a billion years: about eighty
// million levels crossed by walks, a fifth of a second of work.
constexpr loan_record long_walk{1000000000000000000, 0, 1000000000, -1.2e-6};

TEST(StopCheck, FinishedBalancesKeepEveryBit) {
    const loan_record records[] = {
        {100000, 600, 30, 6},             // lanes
        {100, 10, 1, 0},                  // factor exactly 1
        {1000, 5, 341, 3.5},              // the longest term in lanes
        {1000, 5, 342, 3.5},              // the shortest past them
        {1000000, 4000, 5000, 4.25},      // stepped in blocks, overflows
        {7, 1, 100000000, -2400},         // a negative factor: a repeat
        {0, 1, 10, inf},                  // NaN from 0 * inf
        {5, 1, 1000000, nan_value},       // NaN throughout
        {-3, 0, 2, -1200},                // -0 from a factor of 0
        {1000000, 0, 100000000, 1.2e-6},  // a walk in growth
        {std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::max(), 1e-300},
        {5, 0, -7, 6},  // no months
    };
    // Among a window's worth of ordinary records, so that lanes and long terms
    // share the windows.
    std::vector<loan_record> book;
    for (std::int64_t i = 0; i < 6000; ++i) book.push_back({100000 + i, 600, 1 + i % 40, 6});
    for (std::size_t i = 0; i < std::size(records); ++i) book[i * 401] = records[i];
    std::vector<double> unchecked(book.size()), checked(book.size(), 42.0);
    balances_of_records(book.data(), book.size(), unchecked.data());
    counting_check always;
    ASSERT_TRUE(balances_of_records(book.data(), book.size(), checked.data(), always.check()));
    for (std::size_t i = 0; i < book.size(); ++i) {
        const loan_record& r = book[i];
        EXPECT_TRUE(same_bits(checked[i], unchecked[i]))
            << "record " << i << ": " << r.principal << ' ' << r.payment << ' ' << r.years << ' ' << r.rate;
        if (i % 401 != 0) continue;
        double alone = 42.0;
        ASSERT_TRUE(balance_after_term(r, always.check(), alone));
        EXPECT_TRUE(same_bits(alone, balance_after_term(r))) << "record " << i;
        if (r.years > 0 && r.years <= 400) {
            EXPECT_TRUE(same_bits(alone, plainly_stepped(static_cast<double>(r.principal), plain_factor(r.rate),
                                                         static_cast<double>(r.payment), r.years * 12)))
                << "record " << i;
        }
    }
}

TEST(StopCheck, AsksAtASteadyPaceThroughALongWalk) {
    // Each ask comes after a bounded stretch of work: a walk across millions
    // of levels must come back to ask, not cross them all in one go.
    counting_check always;
    double balance = 0.0;
    ASSERT_TRUE(balance_after_term(long_walk, always.check(), balance));
    EXPECT_TRUE(same_bits(balance, balance_after_term(long_walk)));
    EXPECT_GE(always.asks, 40u) << "about eighty million levels, a million between asks";
}

TEST(StopCheck, StopsAtTheAskThatSaysSoAndLeavesTheResultUntouched) {
    const struct {
        const char* name;
        loan_record record;
    } cases[] = {
        {"walks across levels", long_walk},
        {"stepped in blocks", {1, 0, 5633196174, 1.26e-5}},  // a level holds about one month: no jumps
    };
    for (const auto& c : cases) {
        counting_check stop_third{0, 3};
        double balance = 42.0;
        EXPECT_FALSE(balance_after_term(c.record, stop_third.check(), balance)) << c.name;
        EXPECT_EQ(stop_third.asks, 3u) << c.name << ": no ask after the one that said stop";
        EXPECT_EQ(balance, 42.0) << c.name;

        std::vector<loan_record> book(5000, loan_record{100000, 600, 30, 6});
        book[4321] = c.record;
        std::vector<double> balances(book.size());
        counting_check stop_first{0, 1};
        EXPECT_FALSE(balances_of_records(book.data(), book.size(), balances.data(), stop_first.check())) << c.name;
        EXPECT_EQ(stop_first.asks, 1u) << c.name;
    }
}

// Says stop at every ask: a pause there, when the work is begun and continued.
const stop_check pause_always{[](void*) { return false; }, nullptr};

// Long terms of every kind the engine has, each going through many asks.
const struct {
    const char* kind;
    loan_record record;
} long_kinds[] = {
    {"stepped in blocks, paying", {1000000, 4000, 100000000, 4.25}},
    {"stepped in blocks, a level a month", {1, 0, 1000000, 1.26e-5}},
    {"walks across levels", long_walk},
    {"walks, paying half a unit", {1152921504606846976, 384, 100000000, -1.2e-6}},
    {"settles at once", {1000000000000000000, 0, 1000000000000, -1.2e-6}},
    {"stepped, then past its overflow bound", {95238094, 1, 100000000, 1.26e-5}},
    {"overflows at once", {1, 0, 10000000000000, 0x1.2cp-16}},
    {"repeats: past whole cycles", {7, 1, 100000000, -2400}},
    {"a factor of 1", {0, 1, 1000000000000000, 0}},
};

TEST(StopCheck, PausedAtEveryAskAndContinuedGivesTheSameBits) {
    for (const auto& c : long_kinds) {
        balance_progress progress;
        begin_balance(c.record, progress);
        double balance = 42.0;
        std::uint64_t pauses = 0;
        while (!continue_balance(progress, pause_always, balance)) {
            ASSERT_EQ(balance, 42.0) << c.kind << ": a pause leaves the balance untouched";
            ++pauses;
            if (pauses == 3) {  // plain bytes: a copy goes on as well as the original
                const balance_progress copy = progress;
                std::memset(&progress, 0xa5, sizeof progress);
                progress = copy;
            }
        }
        EXPECT_TRUE(same_bits(balance, balance_after_term(c.record))) << c.kind << " after " << pauses << " pauses";
    }
    // A book of them among ordinary terms, in several windows, paused at every ask.
    std::vector<loan_record> book;
    for (std::int64_t i = 0; i < 9000; ++i) book.push_back({100000 + i, 600, 1 + i % 400, 6});
    for (std::size_t i = 0; i < std::size(long_kinds); ++i) book[i * 997] = long_kinds[i].record;
    std::vector<double> unchecked(book.size()), paused(book.size(), 42.0);
    balances_of_records(book.data(), book.size(), unchecked.data());
    balances_progress progress;
    begin_balances(book.data(), book.size(), paused.data(), progress);
    std::uint64_t pauses = 0;
    while (!continue_balances(progress, pause_always)) ++pauses;
    EXPECT_GT(pauses, 50u);  // the walk alone is tens of stretches
    for (std::size_t i = 0; i < book.size(); ++i) ASSERT_TRUE(same_bits(paused[i], unchecked[i])) << "record " << i;
}

struct thrown_by_check {};

TEST(StopCheck, AnExceptionFromTheCheckPassesThroughUnchanged) {
    const stop_check throwing{[](void*) -> bool { throw thrown_by_check{}; }, nullptr};
    double balance = 42.0;
    EXPECT_THROW((void)balance_after_term(long_walk, throwing, balance), thrown_by_check);
    EXPECT_EQ(balance, 42.0);
    std::vector<loan_record> book(5000, loan_record{100000, 600, 30, 6});
    book[4321] = long_walk;
    std::vector<double> balances(book.size());
    EXPECT_THROW((void)balances_of_records(book.data(), book.size(), balances.data(), throwing), thrown_by_check);
}

TEST(StopCheck, BooksOfOrdinaryTermsAskSeldom) {
    // 300,000 thirty-year loans step in a few milliseconds of lanes, more or
    // fewer as the vector level goes: asks at least once, so that a stop
    // still comes in time, and not more than about every 2 ms of the work
    // (every half millisecond, for margin), however long it takes here.
    std::vector<loan_record> book(300000, loan_record{250000, 1500, 30, 5.375});
    std::vector<double> balances(book.size());
    counting_check always;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(balances_of_records(book.data(), book.size(), balances.data(), always.check()));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(always.asks, 1u);
    EXPECT_LE(static_cast<double>(always.asks), 1.0 + took.count() / 0.5) << "in " << took.count() << " ms";
    counting_check none;
    ASSERT_TRUE(balances_of_records(book.data(), 0, balances.data(), none.check()));
    EXPECT_EQ(none.asks, 0u);
}

}  // namespace
}  // namespace loan_balance
