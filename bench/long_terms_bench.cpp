// SPDX-License-Identifier: Apache-2.0
// Time per record for each class of long term, median of several runs, and
// for each the levels walked and the time per level. Every answer is checked,
// and a wrong one fails the run:
//   - "plain": stepping every month here, in a loop of this file's own;
//   - "rest": stepping here until the balance stops moving (or alternates),
//     which any longer term then keeps;
//   - "floor": the decay's resting place found by the floating-point unit
//     (the largest subnormal a multiplication leaves unchanged), for terms
//     past the proven settling bound;
//   - "known": a value found once by stepping every month (the months and
//     how long that took are in its comment); --verify steps them again;
//   - "reason": a value that follows from the arithmetic, as its comment
//     says, after far more months than can be stepped.
// --slowest adds the slowest records known: the worst band and terms just
// short of settling. They take minutes, and are run once. --stretches
// instead times the stretches of work between the library's asks of a
// stop_check, on every record, the slowest too (a second and a half of each).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include <loan_balance.h>
#include "core/balance.h"
#include "core/long_terms.h"

using namespace loan_balance;

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

enum class check { plain, rest, floor, known, reason };

struct row {
    const char* label;
    loan_record record;
    check how;
    std::uint64_t known_bits;  // for check::known and check::reason
    bool slowest;              // only with --slowest
};

double factor_of(const loan_record& r) { return (r.rate + 1200.0) / 1200.0; }

// The month loop, written out here.
double stepped(double balance, double factor, double payment, month_count months) {
    for (month_count month = 0; month < months; ++month) {
        balance = balance * factor;
        balance = balance - payment;
    }
    return balance;
}

// Steps until the balance stops moving or alternates between two values, and
// gives the value the record's term lands on; NaN when it does neither within
// a billion months.
double stepped_to_rest(const loan_record& r) {
    const double factor = factor_of(r);
    const auto payment = static_cast<double>(r.payment);
    double before = static_cast<double>(r.principal);
    double now = before * factor - payment;
    for (month_count month = 1; month < 1000000000; ++month) {
        const double next = now * factor - payment;
        const bool odd = (term_months(r) - month) % 2 != 0;
        if (std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(now)) return now;
        if (std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(before)) return odd ? next : now;
        before = now;
        now = next;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The largest multiple of 2^-1074 that the decay leaves where it is: the
// top of the stretch where a month's interest rounds to nothing.
double decay_floor(const loan_record& r) {
    const double factor = factor_of(r);
    // Below m units the interest m * (1 - factor) is under half a unit.
    const double estimate = std::floor(0.5 / (1.0 - factor));
    double m = estimate + 4;
    while (std::ldexp(m, -1074) * factor != std::ldexp(m, -1074)) --m;
    const double rest = std::ldexp(m, -1074);
    return r.principal < 0 ? -rest : rest;
}

double expected(const row& r, bool verify) {
    switch (r.how) {
        case check::plain:
            return stepped(static_cast<double>(r.record.principal), factor_of(r.record),
                           static_cast<double>(r.record.payment), term_months(r.record));
        case check::rest: return stepped_to_rest(r.record);
        case check::floor: return decay_floor(r.record);
        case check::reason: return std::bit_cast<double>(r.known_bits);
        case check::known:
            if (!verify) return std::bit_cast<double>(r.known_bits);
            return stepped(static_cast<double>(r.record.principal), factor_of(r.record),
                           static_cast<double>(r.record.payment), term_months(r.record));
    }
    return 0;
}

const char* check_name(check how) {
    switch (how) {
        case check::plain: return "plain";
        case check::rest: return "rest";
        case check::floor: return "floor";
        case check::known: return "known";
        case check::reason: return "reason";
    }
    return "";
}

struct timing {
    double milliseconds;
    double result;
    long_term_counts counts;
};

timing median_run(const loan_record& r, int runs) {
    std::vector<double> times;
    timing t{};
    for (int run = 0; run < runs; ++run) {
        long_term_counts counts;
        const auto start = std::chrono::steady_clock::now();
        const month_count months = term_months(r);
        t.result = months <= 0 ? static_cast<double>(r.principal)
                               : step_months_fast(static_cast<double>(r.principal), factor_of(r),
                                                  static_cast<double>(r.payment), months, &counts);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        t.counts = counts;
    }
    std::sort(times.begin(), times.end());
    t.milliseconds = times[times.size() / 2];
    return t;
}

// The stretches of work between the library's asks, for one record: the
// time from each ask to the next, over at most a second or so of its work
// (the check then says stop).
struct stretches {
    std::vector<double> gaps;  // ms
    std::chrono::steady_clock::time_point last;
    std::chrono::steady_clock::time_point started;

    static bool keep_going(void* context) {
        auto& self = *static_cast<stretches*>(context);
        const auto now = std::chrono::steady_clock::now();
        self.gaps.push_back(std::chrono::duration<double, std::milli>(now - self.last).count());
        self.last = now;
        return now - self.started < std::chrono::milliseconds(1500);
    }
};

void print_stretches(const row& r) {
    stretches measured;
    measured.started = measured.last = std::chrono::steady_clock::now();
    double balance = 0;
    const bool finished = balance_after_term(r.record, {stretches::keep_going, &measured}, balance);
    std::vector<double>& gaps = measured.gaps;
    if (gaps.empty()) {
        std::printf("%-66s %8s %8s %8s %6s\n", r.label, "-", "-", "-", "0");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-66s %8.3f %8.3f %8.3f %6zu%s\n", r.label, gaps[gaps.size() / 2], gaps[gaps.size() * 9 / 10],
                gaps.back(), gaps.size(), finished ? "" : "  (stopped after 1.5 s)");
}

}  // namespace

int main(int argc, char** argv) {
    bool slowest = false;
    bool verify = false;
    bool stretches_only = false;
    for (int i = 1; i < argc; ++i) {
        slowest = slowest || argv[i] == std::string_view("--slowest");
        verify = verify || argv[i] == std::string_view("--verify");
        stretches_only = stretches_only || argv[i] == std::string_view("--stretches");
    }
    // One row a line reads as a table.
    // clang-format off
    const row rows[] = {
        {"settles: overflow to -inf, 2^63-1 years", {100000, 600, int64_max, 6}, check::rest, 0, false},
        {"settles: decay to 0, 10^15 years", {1000000, 0, 1000000000000000, -600}, check::rest, 0, false},
        {"settles: alternating infinities, 2^63-1 years", {100, 0, int64_max, -3600}, check::rest, 0, false},
        {"settles: equilibrium, 10^15 years", {1000000, 10000, 1000000000000000, -3}, check::rest, 0, false},
        // A factor of 1 takes the payment off exactly until the balance is so
        // large that the payment is half a unit or less: -2^53 for a payment
        // of 1 (-2^53 - 1 rounds back to even), -2^55 for 4. Reached after
        // about 2^53 months, far too many to step, and kept from then on.
        {"factor 1: 0 1 10^15 0", {0, 1, 1000000000000000, 0}, check::reason, 0xc340000000000000, false},
        {"factor 1: 5e9 4 10^15 0", {5000000000, 4, 1000000000000000, 0}, check::reason, 0xc360000000000000, false},
        {"factor 1: 1 1 (2^63-1) 0", {1, 1, int64_max, 0}, check::reason, 0xc340000000000000, false},
        {"rate 1e-12 (1 + 3 * 2^-53), 10^8 years", {1000000, 1, 100000000, 1e-12}, check::plain, 0, false},
        {"rate 2.7e-10 (1 + 2026 * 2^-53), 10^8 years", {1000000, 1, 100000000, 2.7e-10}, check::plain, 0, false},
        {"rate -2.7e-10 (1 - 2027 * 2^-53), 10^8 years", {1000000000000, 0, 100000000, -2.7e-10}, check::plain, 0,
         false},
        {"rate 6, near its equilibrium, 10^6 years", {10000000, 50000, 1000000, 6}, check::plain, 0, false},
        {"rate 1e-7 (1 + 2^19.5 * 2^-53), 10^6 years", {1000000, 1, 1000000, 1e-7}, check::plain, 0, false},
        // The level band, 1 -+ 2^23.1 * 2^-53: about a hundred months a level.
        // 1.2e10 months each, stepped one by one: 11 to 22 s.
        {"band: decay, no payment, 10^9 years", {1000000000000000000, 0, 1000000000, -1.2e-6}, check::known,
         0x42965a3cea6c90a9, false},
        {"band: decay, paying 10^6, 10^9 years", {1000000000000000000, 1000000, 1000000000, -1.2e-6}, check::known,
         0xc30c3f351321e0e5, false},
        {"band: decay from 2^60 paying half a unit, 10^9 years", {1152921504606846976, 384, 1000000000, -1.2e-6},
         check::known, 0x42985faa6154a4d4, false},
        {"band: growth, no payment, 10^9 years", {1000000, 0, 1000000000, 1.2e-6}, check::known, 0x4242f279bdb3a581,
         false},
        {"band: growth, paying 1000, 10^9 years", {2000000000000, 1000, 1000000000, 1.2e-6}, check::known,
         0x438211cd8395bb52, false},
        // 1.2e11 months stepped one by one: 106 s.
        {"band: decay 1e18 by 1 - 1e-9, 10^10 years", {1000000000000000000, 0, 10000000000, -1.2e-6}, check::known,
         0x38d97ad932d7f9a9, false},
        {"band: the same, 10^12 years: past settling", {1000000000000000000, 0, 1000000000000, -1.2e-6}, check::floor,
         0, false},
        {"band: the same, 10^18 years: past settling", {1000000000000000000, 0, 1000000000000000000, -1.2e-6},
         check::floor, 0, false},
        // Growths in the worst band (below), beyond their equilibrium or
        // once they have fallen through 0: past the proven overflow bound.
        // Each overflows after 5e10 to 7e10 months, stepped once: 70 to 80 s.
        {"overflows: growth from 1, 10^13 years", {1, 0, 10000000000000, 0x1.2cp-16}, check::known,
         0x7ff0000000000000, false},
        {"overflows: growth from -1 paying 1, 10^13 years", {-1, 1, 10000000000000, 0x1.2cp-16}, check::known,
         0xfff0000000000000, false},
        {"overflows: growth from 1 paying -1, 10^13 years", {1, -1, 10000000000000, 0.0000126445}, check::known,
         0x7ff0000000000000, false},
        {"overflows: growth from -2^63 paying 1, 10^13 years", {int64_min, 1, 10000000000000, 0.0000126445},
         check::known, 0xfff0000000000000, false},
        {"overflows: 2^63-1 paying 1.76e18 falls through 0, 10^17 years",
         {int64_max, 1757994246194367194, 100000000000000000, 0x1.176bf0f400000p-16}, check::known,
         0xfff0000000000000, false},
        // 7.2e11 months stepped one by one: 791 s.
        {"slowest: the same, 6*10^10 years, just short of settling", {1000000000000000000, 0, 60000000000, -1.2e-6},
         check::known, 0x02c09cc72583d61d, true},
        // The worst band, 1 -+ 2^26.5 * 2^-53, where a level holds about one
        // month: every month is stepped. Decay from 2^62 to its floor, the
        // term just short of the settling bound (7.35317e10 months)...
        {"slowest: worst band, decay from 2^62, 6.127*10^9 years", {4611686018427387904, 0, 6127000000, -1.26e-5},
         check::floor, 0, true},
        // ...growth with a payment from just below its equilibrium
        // (95238095.41; 95238095 itself is a fixed point): below it the
        // balance falls ever faster, through 0, and once it is twice the
        // equilibrium below 0 the overflow bound answers the rest...
        {"slowest: worst band, growth from equilibrium to -inf, 10^10 years", {95238094, 1, 10000000000, 1.26e-5},
         check::known, 0xfff0000000000000, true},
        // ...and growth from 1 with the term just short of overflow, which
        // comes at month 67598354089 (stepped once: 6.76e10 months), inside
        // the bound's 1% of slack: every month is stepped.
        {"slowest: worst band, growth from 1 to just short of overflow", {1, 0, 5633196174, 1.26e-5},
         check::known, 0x7feffffffbff3a30, true},
    };
    // clang-format on
    if (stretches_only) {
        std::printf("ms between the library's asks\n%-66s %8s %8s %8s %6s\n", "record class", "median", "90%",
                    "longest", "asks");
        for (const auto& r : rows) print_stretches(r);
        return 0;
    }
    std::printf("%-66s %11s %10s %8s  %-7s %s\n", "record class", "ms (median)", "levels", "ns/level", "check",
                "result");
    bool all_right = true;
    for (const auto& r : rows) {
        if (r.slowest && !slowest) continue;
        const timing t = median_run(r.record, r.slowest ? 1 : 5);
        const double want = expected(r, verify);
        const bool right = std::bit_cast<std::uint64_t>(t.result) == std::bit_cast<std::uint64_t>(want);
        all_right = all_right && right;
        char per_level[32] = "";
        if (t.counts.levels_walked > 0)
            std::snprintf(per_level, sizeof per_level, "%.2f",
                          t.milliseconds * 1e6 / static_cast<double>(t.counts.levels_walked));
        std::printf("%-66s %11.3f %10.3g %8s  %-7s %.17g%s\n", r.label, t.milliseconds,
                    static_cast<double>(t.counts.levels_walked), per_level, check_name(r.how), t.result,
                    right ? "" : "  WRONG");
        std::fflush(stdout);
    }
    return all_right ? 0 : 1;
}
