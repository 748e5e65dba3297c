// SPDX-License-Identifier: Apache-2.0
#include "core/long_terms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/frame.h"
#include "core/level_walk.h"
#include "core/settling.h"

namespace loan_balance {
namespace {

// What stays fixed through a term.
struct term_rules {
    double factor;
    double payment;
    near_one_factor near_one;
    bool pays;  // -0 still subtracts
    // A payment below half the gap under a product changes no bit of it; at
    // 2^k and above that gap is at least 2^(k-53) (the spacing of the binade
    // below). With a factor of at least 1 the magnitude never falls while the
    // payment changes nothing, so from 2^(54 + bits of the payment) on it
    // never matters again.
    double payment_negligible_from;
};

term_rules rules_for(double factor, double payment) {
    int payment_bits = 0;  // |payment| < 2^payment_bits
    std::frexp(payment, &payment_bits);
    return {factor, payment, factor_near_one(factor), std::bit_cast<std::uint64_t>(payment) != 0,
            std::ldexp(1.0, 54 + payment_bits)};
}

// A balance the term's rules give at once, when `known`. A plain pair, not
// std::optional: clang leaves std::optional's constructors naming the C++
// runtime's exception handler, which would load the runtime for the program.
struct balance_at_once {
    bool known;
    double balance;
};

constexpr balance_at_once not_at_once{false, 0.0};

// A decay without payment past its proven settling bound rests where the
// bound says: no month need be stepped.
balance_at_once settled_at_once(double balance, const term_rules& rules, month_count months) {
    const factor_offset offset = rules.near_one.offset;
    if (!rules.near_one.usable || rules.pays || offset.direction >= 0) return not_at_once;
    const month_count settled = months_to_settle(balance, offset.units);
    if (settled > 0 && months >= settled) return {true, settled_balance(balance, offset.units)};
    return not_at_once;
}

// Likewise a growth beyond its equilibrium past its proven overflow bound.
// A balance within the margin may leave it later, so this is asked again
// whenever the balance has moved.
balance_at_once overflowed_at_once(double balance, const term_rules& rules, month_count months) {
    const factor_offset offset = rules.near_one.offset;
    if (!rules.near_one.usable || offset.direction <= 0) return not_at_once;
    const month_count overflow = months_to_overflow(balance, rules.payment, offset.units);
    if (overflow > 0 && months >= overflow) return {true, overflowed_balance(balance)};
    return not_at_once;
}

cycle_search start_cycle_search(double balance) { return {std::bit_cast<std::uint64_t>(balance), 1, 0}; }

struct stepped_months {
    std::uint64_t months;
    bool repeated;  // the balance came back to the tortoise's pattern
    bool paid;      // each month took the payment off: a multiply and a subtract, not a multiply alone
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
        if (pattern == search.tortoise) return {month + 1, true, pays};
        if (search.distance == search.power) {
            search.tortoise = pattern;
            search.power *= 2;
            search.distance = 0;
        }
    }
    return {most, false, pays};
}

// A block of months stepped in doubles, the payment left out once it can no
// longer change a bit.
stepped_months step_block(double& balance, const term_rules& rules, std::uint64_t most, cycle_search& search) {
    const bool pays_now = rules.pays && !(rules.factor >= 1.0 && std::fabs(balance) >= rules.payment_negligible_from);
    return pays_now ? step_watching_for_repeat<true>(balance, rules.factor, rules.payment, most, search)
                    : step_watching_for_repeat<false>(balance, rules.factor, rules.payment, most, search);
}

// Months jumped in whole numbers from the balance: a run inside its level,
// then a walk across whole levels. None when the balance is not in a frame
// the payment fits, or the months found are too few to beat stepping.
struct jump {
    month_count months;
    double balance;
    std::int64_t levels;
};

jump jump_in_whole_numbers(double balance, factor_offset factor, double payment, month_count remaining,
                           std::int64_t most_levels) {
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
    const month_run walked = walk_levels(f, factor, units, most - run.months, most_levels);
    const std::int64_t months = run.months + walked.months;
    if (months < shortest_jump && months != remaining) return none;
    return {months, balance_of(f, walked.months > 0 ? walked.m : run.m), walked.levels};
}

// Months stepped between looks for a jump. Each look costs a few hundred
// nanoseconds, so while they find nothing the blocks grow, and a jump found
// brings them back to the shortest.
constexpr std::uint64_t shortest_block = 512;
constexpr std::uint64_t longest_block = 65536;

// Work in the meter's units (work_meter.h): a look for a jump, whatever it
// finds; a month stepped, with and without the payment's subtraction; a
// level crossed by a walk, which takes about 2 ns.
constexpr std::uint64_t look_work = 256;
constexpr std::uint64_t month_work(bool paid) { return paid ? 2 : 1; }
constexpr std::uint64_t level_work = 2;

// A walk may cross as many levels as a stretch of work holds, then comes
// back to ask.
constexpr auto most_levels_walked = static_cast<std::int64_t>(work_between_asks / level_work);

// The months past whole cycles, stepped plainly a block at a time: there
// may be as many as were stepped before the repeat.
bool step_past_cycles(long_term_progress& progress, const term_rules& rules, work_meter& meter) {
    while (progress.remaining > 0) {
        const auto block = static_cast<std::uint64_t>(std::min(progress.remaining, month_count{longest_block}));
        progress.balance = step_months_plainly(progress.balance, progress.factor, progress.payment, block);
        progress.remaining -= block;
        if (!keep_going(meter, block * month_work(rules.pays))) break;
    }
    return progress.remaining == 0;
}

}  // namespace

long_term_progress start_long_term(double balance, double factor, double payment, month_count months) {
    long_term_progress progress{balance,        factor, payment, months > 0 ? months : 0, start_cycle_search(balance),
                                shortest_block, false,  false};
    if (months <= 0) return progress;
    // A decay past its settling bound needs no month at all.
    if (const balance_at_once settled = settled_at_once(balance, rules_for(factor, payment), months); settled.known) {
        progress.balance = settled.balance;
        progress.remaining = 0;
    }
    return progress;
}

bool continue_long_term(long_term_progress& progress, work_meter& meter, long_term_counts* counts) {
    long_term_counts ignored;
    long_term_counts& count = counts != nullptr ? *counts : ignored;
    // A term done when begun (a plain one, or settled at once) is most
    // records': no rules to look up.
    if (progress.remaining == 0) return true;
    const term_rules rules = rules_for(progress.factor, progress.payment);
    if (progress.past_cycles) return step_past_cycles(progress, rules, meter);
    // Every piece of work below is kept in the progress before the meter is
    // asked, so that a stop there loses none of it.
    while (progress.remaining > 0) {
        if (const balance_at_once overflowed = overflowed_at_once(progress.balance, rules, progress.remaining);
            overflowed.known) {
            progress.balance = overflowed.balance;
            progress.remaining = 0;
            return true;
        }
        if (rules.near_one.usable && !progress.looked) {
            const jump jumped = jump_in_whole_numbers(progress.balance, rules.near_one.offset, progress.payment,
                                                      progress.remaining, most_levels_walked);
            ++count.looks;
            if (jumped.months > 0) {
                progress.balance = jumped.balance;
                progress.remaining -= jumped.months;
                progress.search = start_cycle_search(progress.balance);
                progress.block = shortest_block;
                count.months_jumped += jumped.months;
                count.levels_walked += jumped.levels;
            } else {
                progress.looked = true;  // a block of months comes next, then another look
                progress.block = std::min(progress.block * 2, longest_block);
            }
            if (!keep_going(meter, look_work + level_work * static_cast<std::uint64_t>(jumped.levels)))
                return progress.remaining == 0;
            continue;
        }
        const std::uint64_t most = progress.remaining < static_cast<month_count>(progress.block)
                                       ? static_cast<std::uint64_t>(progress.remaining)
                                       : progress.block;
        const stepped_months done = step_block(progress.balance, rules, most, progress.search);
        progress.remaining -= done.months;
        progress.looked = false;
        count.months_stepped += done.months;
        // Periodic from here on: only the months past whole cycles matter.
        if (done.repeated) {
            progress.remaining = progress.remaining % progress.search.distance;
            progress.past_cycles = true;
            count.months_stepped += progress.remaining;
            if (!keep_going(meter, done.months * month_work(done.paid))) return progress.remaining == 0;
            return step_past_cycles(progress, rules, meter);
        }
        if (!keep_going(meter, done.months * month_work(done.paid))) return progress.remaining == 0;
    }
    return true;
}

double step_months_fast(double balance, double factor, double payment, month_count months, long_term_counts* counts) {
    long_term_progress progress = start_long_term(balance, factor, payment, months);
    work_meter never = unstoppable();
    continue_long_term(progress, never, counts);
    return progress.balance;
}

}  // namespace loan_balance
