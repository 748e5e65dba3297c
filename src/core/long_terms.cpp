// SPDX-License-Identifier: Apache-2.0
#include "core/long_terms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/level_walk.h"
#include "core/levels.h"
#include "platform/platform.h"

namespace loan_balance {
namespace {

// A factor close enough to 1 for whole-number months: f - 1 as units of 2^-53.
struct near_one_factor {
    bool usable;
    factor_offset offset;
};

near_one_factor factor_near_one(double factor) {
    // Further from 1 a level holds a few hundred significands or fewer, and
    // runs of equal steps are too short to be worth finding.
    constexpr double widest = 0x1p-8;
    if (!(factor >= 0.5 && factor < 2.0) || std::fabs(factor - 1.0) > widest) return {false, {0, 0}};
    const double offset = factor - 1.0;  // exact: both are multiples of 2^-53 here
    const auto units = static_cast<std::int64_t>(std::ldexp(std::fabs(offset), 53));
    return {true, {offset > 0 ? 1 : offset < 0 ? -1 : 0, units}};
}

bool frame_of(double balance, frame& f) {
    if (balance == 0 || !std::isfinite(balance)) return false;
    const double magnitude = std::fabs(balance);
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
    f.negative = balance < 0;
    f.unit = std::max(exponent - 53, -1074);  // magnitude < 2^exponent, so m < 2^53
    f.m = static_cast<std::int64_t>(std::ldexp(magnitude, -f.unit));  // exact: a whole number
    // A rounded product or difference of exactly 2^52 may come from a value
    // just below it, which rounds on the finer grid of the binade below; the
    // bottom frame has none below, only a sign change at 0.
    f.lowest = f.unit == -1074 ? 1 : two_52 + 1;
    return true;
}

double balance_of(const frame& f, std::int64_t m) {
    const double magnitude = std::ldexp(static_cast<double>(m), f.unit);
    return f.negative ? -magnitude : magnitude;
}

// The payment in the frame's units as a difference there rounds it. False
// when the units cannot hold it (a payment beside a balance far smaller).
bool payment_in_frame(double payment, const frame& f, frame_payment& units) {
    // Paying off a negative balance adds to its magnitude.
    const double seen = f.negative ? -payment : payment;
    units = {0, false};
    if (seen == 0) return true;
    if (f.unit <= 0) {  // a whole number of units; 2^62 of them leave room for any step
        if (-f.unit > 62 || std::fabs(seen) >= std::ldexp(1.0, 62 + f.unit)) return false;
        units.whole = static_cast<std::int64_t>(std::ldexp(seen, -f.unit));
        return true;
    }
    if (f.unit > 64) return true;  // |seen| <= 2^63 is less than half a unit: nothing
    const auto whole = static_cast<int128>(seen);  // exact: a whole number, |seen| <= 2^63
    const int128 below = whole >> f.unit;          // rounds down, negative numbers too
    const int128 rest = whole - (below << f.unit);
    const int128 half = int128{1} << (f.unit - 1);
    units.whole = static_cast<std::int64_t>(rest > half ? below + 1 : below);
    units.half = rest == half;
    return true;
}

// Brent's cycle search over the balance's bit pattern. Only the balance
// changes from month to month, so a repeated pattern repeats forever.
struct cycle_search {
    std::uint64_t tortoise;
    std::uint64_t power;
    std::uint64_t distance;
};

cycle_search start_cycle_search(double balance) { return {std::bit_cast<std::uint64_t>(balance), 1, 0}; }

struct stepped_months {
    std::uint64_t months;
    bool repeated;  // the balance came back to the tortoise's pattern
};

// Steps up to `most` months, watching for a repeat, which ends the stepping.
// Without a payment the subtraction is left out: x - (+0) is x, bit for bit,
// and the chain of dependent operations halves.
template <bool pays>
stepped_months step_watching_for_repeat(double& balance, double factor, double payment, std::uint64_t most,
                                        cycle_search& search) {
    for (std::uint64_t month = 0; month < most; ++month) {
        balance = pays ? step_month(balance, factor, payment) : balance * factor;
        const std::uint64_t pattern = std::bit_cast<std::uint64_t>(balance);
        ++search.distance;
        if (pattern == search.tortoise) return {month + 1, true};
        if (search.distance == search.power) {
            search.tortoise = pattern;
            search.power *= 2;
            search.distance = 0;
        }
    }
    return {most, false};
}

// Months jumped in whole numbers from the balance: a run inside its level,
// then a walk across whole levels. None when the balance is not in a frame
// the payment fits, or the months found are too few to beat stepping.
struct jump {
    month_count months;
    double balance;
    std::int64_t levels;
};

jump jump_in_whole_numbers(double balance, factor_offset factor, double payment, month_count remaining) {
    // Runs shorter than this are stepped: finding them costs about as much.
    constexpr std::int64_t shortest_jump = 64;
    const jump none{0, balance, 0};
    frame f{};
    frame_payment units{};
    if (!frame_of(balance, f) || !payment_in_frame(payment, f, units)) return none;
    // Months are counted in 64 bits here; a longer remainder takes more jumps.
    const std::int64_t most =
        remaining < (month_count{1} << 62) ? static_cast<std::int64_t>(remaining) : std::int64_t{1} << 62;
    const month_run run = constant_step_run(f, factor, units, most);
    f.m = run.m;
    const month_run walked = walk_levels(f, factor, units, most - run.months);
    const std::int64_t months = run.months + walked.months;
    if (months < shortest_jump && months != remaining) return none;
    return {months, balance_of(f, walked.months > 0 ? walked.m : run.m), walked.levels};
}

}  // namespace

// With c = units * 2^-53:
//  - While |b| >= 2^-1021 each month rounds with a relative error of at most
//    2^-53, so |b| shrinks at least by (1 - c)(1 + 2^-53), whose logarithm
//    is at most -(c - 2^-53) = -(units - 1) 2^-53. From |b| < 2^E it is below
//    2^-1021 after (E + 1021) ln 2 * 2^53 / (units - 1) months; ln 2 < 0.69315.
//  - Below 2^-1021, in the bottom frame, a month takes off exactly the
//    interest d of the level, so level d is left within ceil(len_d / d)
//    months, len_d <= L = 2^53 / units + 2, and levels are left one after
//    another, never visited again. Level 1 steps by one significand, so it
//    ends exactly at the top of level 0, where the balance stays. Either of
//    two counts bounds the months, and the smaller is taken:
//     - all levels from the highest, at most units: with 1 + 1/2 + ... + 1/n
//       < 1 + ln n, at most L (1 + ln units) + units months;
//     - levels above L first: there d > L >= 3 and d <= m c + 1/2, so a
//       month leaves at most m (1 - c) + 1/2 <= m (1 - c/2), and from below
//       2^53 they are left within 2 ln(2^53 c) / c + 1 = 2 ln(units) / c + 1
//       months; then levels up to L, at most L (1 + ln L) + L months.
//    ln n < 0.69315 * bit_width(n) throughout.
month_count months_to_settle(double balance, std::int64_t units) {
    // Phase 1 needs c clearly above the rounding error; level-band factors are far above this.
    if (units < 1024 || !std::isfinite(balance)) return 0;
    int exponent = 0;
    std::frexp(balance, &exponent);  // |balance| < 2^exponent
    const auto log_bound = [](std::uint64_t n) {  // 10^5 * (1 + ln n), rounded up
        return int128{100000} + int128{69315} * std::bit_width(n);
    };
    const int128 binades = std::max(exponent + 1021, 0);  // at most 2045: the product fits in 81 bits
    const int128 phase_1 = binades * 69315 * two_53 / (int128{100000} * (units - 1)) + 1;
    const int128 longest = two_53 / units + 2;  // L
    const int128 all_levels = longest * log_bound(static_cast<std::uint64_t>(units)) / 100000 + 1 + units;
    const int128 high_levels = 2 * int128{69315} * std::bit_width(static_cast<std::uint64_t>(units)) * two_53 /
                                   (int128{100000} * units) + 2;
    const int128 low_levels = longest * log_bound(static_cast<std::uint64_t>(longest)) / 100000 + 1 + longest;
    return phase_1 + std::min(all_levels, high_levels + low_levels);
}

// The top of level 0 in the bottom frame, unless the balance is already
// below it, where it never moves.
double settled_balance(double balance, std::int64_t units) {
    const double rest = std::ldexp(static_cast<double>(level_low(1, units) - 1), -1074);
    if (std::fabs(balance) <= rest) return balance;
    return balance < 0 ? -rest : rest;
}

double step_months_fast(double balance, double factor, double payment, month_count months,
                        long_term_counts* counts) {
    long_term_counts ignored;
    long_term_counts& count = counts != nullptr ? *counts : ignored;
    // Months stepped between looks for a jump. Each look costs a few hundred
    // nanoseconds, so while they find nothing the blocks grow, and a jump
    // found brings them back to the shortest.
    constexpr std::uint64_t shortest_block = 512;
    constexpr std::uint64_t longest_block = 65536;
    std::uint64_t block = shortest_block;
    if (months <= 0) return balance;
    const near_one_factor near_one = factor_near_one(factor);
    const bool pays = std::bit_cast<std::uint64_t>(payment) != 0;  // -0 still subtracts
    // A payment below half the gap under a product changes no bit of it; at
    // 2^k and above that gap is at least 2^(k-53) (the spacing of the binade
    // below). With a factor of at least 1 the magnitude never falls while the
    // payment changes nothing, so from 2^(54 + bits of the payment) on it
    // never matters again.
    int payment_bits = 0;  // |payment| < 2^payment_bits
    std::frexp(payment, &payment_bits);
    const double payment_negligible_from = std::ldexp(1.0, 54 + payment_bits);
    if (near_one.usable && !pays && near_one.offset.direction < 0) {
        const month_count settled = months_to_settle(balance, near_one.offset.units);
        if (settled > 0 && months >= settled) return settled_balance(balance, near_one.offset.units);
    }
    cycle_search search = start_cycle_search(balance);
    month_count remaining = months;
    while (remaining > 0) {
        if (near_one.usable) {
            const jump jumped = jump_in_whole_numbers(balance, near_one.offset, payment, remaining);
            if (jumped.months > 0) {
                balance = jumped.balance;
                remaining -= jumped.months;
                count.months_jumped += jumped.months;
                count.levels_walked += jumped.levels;
                search = start_cycle_search(balance);
                block = shortest_block;
                continue;
            }
            block = std::min(block * 2, longest_block);
        }
        const std::uint64_t most =
            remaining < static_cast<month_count>(block) ? static_cast<std::uint64_t>(remaining) : block;
        const bool pays_now = pays && !(factor >= 1.0 && std::fabs(balance) >= payment_negligible_from);
        const stepped_months done = pays_now ? step_watching_for_repeat<true>(balance, factor, payment, most, search)
                                             : step_watching_for_repeat<false>(balance, factor, payment, most, search);
        remaining -= done.months;
        count.months_stepped += done.months;
        // Periodic from here on: only the months past whole cycles matter.
        if (done.repeated) {
            count.months_stepped += remaining % search.distance;
            return step_months_plainly(balance, factor, payment, remaining % search.distance);
        }
    }
    return balance;
}

}  // namespace loan_balance
