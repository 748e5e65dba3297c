// SPDX-License-Identifier: Apache-2.0
#include "long_terms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform.h"

namespace loan_balance {
namespace {

constexpr int128 one = 1;
constexpr int128 binade_low = one << 52;    // integer significands of one binade
constexpr int128 binade_high = one << 53;

int128 floor_div(int128 numerator, int128 divisor) {  // divisor > 0
    int128 quotient = numerator / divisor;
    if (numerator % divisor != 0 && numerator < 0) --quotient;
    return quotient;
}

int128 ceil_div(int128 numerator, int128 divisor) {  // divisor > 0
    return -floor_div(-numerator, divisor);
}

// Brent's cycle search over the balance's bit pattern. Only the balance
// changes from month to month, so a repeated pattern repeats forever.
struct cycle_search {
    std::uint64_t tortoise;
    std::uint64_t power;
    std::uint64_t distance;
};

cycle_search start_cycle_search(double balance) {
    return {std::bit_cast<std::uint64_t>(balance), 1, 0};
}

// A factor near 1 as an exact integer: factor - 1 == factor_ulps / 2^53.
// Factors in [0.5, 2) are multiples of 2^-53, and factor - 1 is exact there.
struct near_one_factor {
    bool usable;
    std::int64_t factor_ulps;
};

near_one_factor factor_near_one(double factor) {
    // Beyond this a month's rounded interest changes too often to jump.
    constexpr double widest = 0x1p-20;
    if (!(factor >= 0.5 && factor < 2.0) || std::fabs(factor - 1.0) > widest) return {false, 0};
    return {true, static_cast<std::int64_t>(std::ldexp(factor - 1.0, 53))};
}

// A run of months over which the balance, as an integer significand m of one
// binade (balance = sign * m * 2^exponent), changes by the same step each month.
struct month_run {
    int128 months;  // 0 when no run starts here
    double end_balance;
};

// Rounds numerator / 2^shift to the nearest integer; tie is set on a half.
int128 round_scaled(int128 numerator, int shift, bool& tie) {
    tie = false;
    if (numerator == 0) return 0;  // whatever the shift
    if (shift <= 0) return numerator << -shift;
    if (shift > 100) return 0;  // |numerator| < 2^64: far below one half
    const int128 floor_part = numerator >> shift;
    const int128 rest = numerator - (floor_part << shift);
    const int128 half = one << (shift - 1);
    tie = rest == half;
    return rest > half ? floor_part + 1 : floor_part;
}

// Finds how many months from `balance` keep one constant integer step, and
// where they end. Every month's product and difference must round the same
// way, which holds while the significand stays where the rounding of
// m * factor_ulps / 2^53 (the interest in units) and of the payment are fixed.
month_run constant_step_run(double balance, std::int64_t factor_ulps, double payment,
                            month_count remaining) {
    const month_run none{0, balance};
    if (!std::isnormal(balance)) return none;
    int exponent2 = 0;
    const double fraction = std::frexp(std::fabs(balance), &exponent2);  // [0.5, 1)
    const int unit_exponent = exponent2 - 53;  // balance = sign * m * 2^unit_exponent
    const int128 m = static_cast<int128>(std::ldexp(fraction, 53));
    const bool negative = balance < 0;

    // The payment in units of the binade, seen from the balance's sign.
    const double payment_in_frame = negative ? -payment : payment;
    if (-unit_exponent > 60 && payment_in_frame != 0.0) return none;  // payment dwarfs units
    const int128 payment_whole = static_cast<int128>(payment_in_frame);  // exact: |p| <= 2^63
    bool tie = false;
    const int128 payment_units = round_scaled(payment_whole, unit_exponent, tie);

    // Interest in units, m * K / 2^53 rounded; the bounds below keep it
    // strictly within half a unit of that, so an exact half never occurs.
    const int128 k = factor_ulps;
    const int128 interest = floor_div(m * k + (one << 52), binade_high);

    // A payment of exactly half a unit rounds the difference to even, which
    // keeps one step only while the significand keeps its parity.
    const int128 grown = m + interest;
    const int128 paid = tie && ((grown - payment_units) & 1) != 0 ? payment_units + 1 : payment_units;
    const int128 step = interest - paid;
    if (tie && (step & 1) != 0) return none;

    int128 low = binade_low;
    int128 high = binade_high - 1;
    const auto keep_within = [&](int128 lowest, int128 highest) {
        if (lowest > low) low = lowest;
        if (highest < high) high = highest;
    };
    keep_within(binade_low + 1 - interest, binade_high - 1 - interest);  // product stays
    keep_within(binade_low + 1 - step, binade_high - 2 - step);          // difference stays
    if (k > 0) {
        keep_within(floor_div(interest * binade_high - (one << 52), k) + 1,
                    ceil_div(interest * binade_high + (one << 52), k) - 1);
    } else if (k < 0) {
        keep_within(floor_div(-interest * binade_high - (one << 52), -k) + 1,
                    ceil_div(-interest * binade_high + (one << 52), -k) - 1);
    }
    if (m < low || m > high) return none;
    if (step == 0) return {remaining, balance};  // a fixed point

    const int128 room = step > 0 ? (high - m) / step : (m - low) / -step;
    const int128 months = room + 1 < remaining ? room + 1 : remaining;
    const int128 end_m = m + months * step;
    const double magnitude = std::ldexp(static_cast<double>(end_m), unit_exponent);
    return {months, negative ? -magnitude : magnitude};
}

}  // namespace

namespace {

struct stepped_months {
    std::uint64_t months;
    bool repeated;  // the balance came back to the tortoise's pattern
};

// Steps up to `most` months, watching for a repeat, which ends the stepping.
// Without a payment the subtraction is left out: x - (+0) is x, bit for bit,
// and the chain of dependent operations halves.
template <bool pays>
stepped_months step_watching_for_repeat(double& balance, double factor, double payment,
                                        std::uint64_t most, cycle_search& search) {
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

}  // namespace

double step_months_fast(double balance, double factor, double payment, month_count months) {
    // Runs shorter than this are stepped: a jump costs about as much.
    constexpr month_count shortest_jump = 64;
    constexpr std::uint64_t stepped_block = 512;
    const near_one_factor near_one = factor_near_one(factor);
    const bool pays = std::bit_cast<std::uint64_t>(payment) != 0;  // -0 still subtracts
    cycle_search search = start_cycle_search(balance);
    month_count remaining = months;
    while (remaining > 0) {
        if (near_one.usable) {
            const month_run run =
                constant_step_run(balance, near_one.factor_ulps, payment, remaining);
            if (run.months >= shortest_jump || run.months == remaining) {
                balance = run.end_balance;
                remaining -= run.months;
                search = start_cycle_search(balance);
                continue;
            }
        }
        const std::uint64_t most =
            remaining < static_cast<month_count>(stepped_block) ? static_cast<std::uint64_t>(remaining)
                                                                : stepped_block;
        const stepped_months done =
            pays ? step_watching_for_repeat<true>(balance, factor, payment, most, search)
                 : step_watching_for_repeat<false>(balance, factor, payment, most, search);
        remaining -= done.months;
        // Periodic from here on: only the months past whole cycles matter.
        if (done.repeated)
            return step_months_plainly(balance, factor, payment, remaining % search.distance);
    }
    return balance;
}

}  // namespace loan_balance
