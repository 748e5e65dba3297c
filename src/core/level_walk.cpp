// SPDX-License-Identifier: Apache-2.0
#include "core/level_walk.h"

#include <algorithm>
#include <cstdint>

namespace loan_balance {
namespace {

// The walk's three choices, as template arguments of three types, so that a
// swapped argument does not compile: the way m moves through the levels, the
// way the factor moves a balance, and the grid walked on. Their values are
// the signs and shifts the arithmetic uses.
enum class walk_motion : int { falling = -1, rising = 1 };
enum class factor_direction : int { decays = -1, grows = 1 };
enum class walk_grid : int {
    every_significand = 0,
    even_significands = 1,  // a payment with half a unit rounds each month to even
};

// What a month from level d adds to m: to the product, and in all once the
// payment is taken off. With half a unit of payment the difference rounds to
// an even significand; from an even m that is this step.
struct level_steps {
    std::int64_t product;
    std::int64_t result;
};

level_steps steps_in_level(std::int64_t d, factor_offset factor, const frame_payment& payment) {
    const std::int64_t product = factor.direction * d;
    const std::int64_t result = month_from(0, d, factor.direction, payment);
    return {product, result};
}

// First grid point at or above significand `low`: the grid is every
// significand, or every even one when the payment has a half (adding 1
// before halving rounds an odd low up to the next even one).
std::int64_t grid_point(std::int64_t low, int grid) { return (low + grid) >> grid; }

// The walk, with m moving down (motion -1) or up (motion +1) through the
// levels; see walk_levels.
//
// Positions are grid points. A level is the stretch [bottom, top) of them,
// `length` long, crossed in steps of `stride`. Coming in `entry` points from
// the edge it enters by (1 <= entry <= the stride before), the walk spends
//     months = (length - entry) / stride + 1
// in it and enters the next `stride * months - (length - entry)` points
// deep. With length = quotient * stride + spare and the state
//     carry = (spare - entry) mod stride,
// the months are quotient + 1 less the wraps of that modulus, and the next
// level's carry is (carry + spare' - stride) mod stride'. The stride changes
// by at most one a level, so there are at most two wraps: no division in the
// loop, and quotient itself changes rarely.

// Whether the walk may cross level e, moving in `motion`: its step keeps that
// direction, it holds two steps whatever jitter its length has (lengths are
// at least step_quotient - 1 significands), and the frame's grid holds the
// product and the difference of every significand in it. Along the motion
// the levels that pass form one unbroken run from the start: the stride
// moves monotonically with the level, and the edges move by the length of a
// level while the steps move by one or less.
template <walk_motion moving, walk_grid on>
bool crossable(std::int64_t e, const frame& f, factor_offset factor, const frame_payment& payment) {
    constexpr int motion = static_cast<int>(moving);
    constexpr int grid = static_cast<int>(on);
    if (e < 1) return false;  // level 0 earns nothing: a constant run covers it
    const std::int64_t units = factor.units;
    const level_steps steps = steps_in_level(e, factor, payment);
    const std::int64_t stride = (motion * steps.result) >> grid;
    const std::int64_t shortest = ((two_53 / units) - 1) >> grid;
    if (stride <= 0 || stride > shortest / 2) return false;  // strides reach 2^62 with large payments
    return level_low(e, units) + std::min(steps.product, steps.result) >= f.lowest &&
           level_low(e + 1, units) - 1 + std::max(steps.product, steps.result) <= highest_in_frame;
}

// The last level of the unbroken run of crossable ones from level d (which
// is crossable) in the direction of motion, by bisection.
template <walk_motion moving, walk_grid on>
std::int64_t last_crossable(std::int64_t d, const frame& f, factor_offset factor, const frame_payment& payment) {
    constexpr int motion = static_cast<int>(moving);
    // Rising, levels end where interest reaches the units: beyond the binade.
    std::int64_t good = d;
    std::int64_t bad = motion < 0 ? 0 : factor.units + 2;
    while (bad - good > 1 || good - bad > 1) {
        const std::int64_t middle = good + (bad - good) / 2;
        if (crossable<moving, on>(middle, f, factor, payment)) {
            good = middle;
        } else {
            bad = middle;
        }
    }
    return good;
}

// The state carried from level to level.
struct walk_state {
    std::int64_t d;           // the level just crossed
    level_boundary boundary;  // the one the walk moves toward: below falling, above rising
    std::int64_t edge;        // grid point where the next level begins: its top falling, bottom rising
    std::int64_t stride;      // of the level just crossed
    std::int64_t carry;
    std::int64_t quotient;
};

// What stays fixed through a walk.
struct walk_rules {
    std::int64_t units;
    std::int64_t step_quotient;   // 2^53 = step_quotient * units + step_remainder:
    std::int64_t step_remainder;  // how far a boundary moves a level
    std::int64_t whole_payment;
    std::int64_t last_level;  // the last one it may cross
};

// The grid point where the next level is entered, stride - carry deep
// (depth 1 is the edge point itself: rising, the level's bottom, hence - 1).
template <walk_motion moving>
std::int64_t entered(std::int64_t edge, std::int64_t stride, std::int64_t carry) {
    constexpr int motion = static_cast<int>(moving);
    return motion < 0 ? edge - (stride - carry) : edge + (stride - carry) - 1;
}

// Crosses levels after the one in `state` up to the last level of the
// rules, at most `most` months. Returns the months crossed and the grid
// point they end at: inside a level when they run out, or at the entry to
// the level after the last.
template <walk_motion moving, factor_direction moved, walk_grid on>
month_run cross_levels(const walk_state& state, const walk_rules& rules, std::int64_t most) {
    constexpr int motion = static_cast<int>(moving);
    constexpr int direction = static_cast<int>(moved);
    constexpr int grid = static_cast<int>(on);
    // Copies, so that the whole state can live in registers.
    std::int64_t d = state.d;
    std::int64_t boundary_quotient = state.boundary.quotient;
    std::int64_t boundary_remainder = state.boundary.remainder;
    std::int64_t edge = state.edge;
    std::int64_t stride = state.stride;
    std::int64_t carry = state.carry;
    std::int64_t quotient = state.quotient;
    std::int64_t left = most;
    const std::int64_t units = rules.units;
    while (d != rules.last_level) {
        const std::int64_t next = d + motion;
        // Its far boundary, moved one level.
        if (motion < 0) {
            boundary_quotient -= rules.step_quotient;
            boundary_remainder -= rules.step_remainder;
            const std::int64_t borrow = boundary_remainder >> 63;  // at most one: both were below units
            boundary_remainder += units & borrow;
            boundary_quotient += borrow;
        } else {
            boundary_quotient += rules.step_quotient + 1;
            boundary_remainder += rules.step_remainder - units;
            const std::int64_t borrow = boundary_remainder >> 63;  // the one carried back, if it was not owed
            boundary_remainder += units & borrow;
            boundary_quotient += borrow;
        }
        // The low of level next falling, of level next + 1 rising.
        const std::int64_t far_point =
            grid_point(level_low_from(boundary_quotient, boundary_remainder, motion < 0 ? next : next + 1), grid);
        const std::int64_t length = motion < 0 ? edge - far_point : far_point - edge;
        std::int64_t next_stride = 0;
        if constexpr (grid == 0) {
            next_stride = stride + direction;  // the step moves by direction a level
        } else {
            const std::int64_t raw_step = direction * next - rules.whole_payment;
            next_stride = (motion * (raw_step - (raw_step & 1))) >> 1;
        }
        std::int64_t spare = length - quotient * next_stride;
        if (static_cast<std::uint64_t>(spare) >= static_cast<std::uint64_t>(next_stride)) {
            quotient = length / next_stride;  // rarely: lengths and strides change slowly
            spare = length - quotient * next_stride;
        }
        // carry + spare - stride lies in [-stride, next_stride - 2], and
        // stride <= next_stride + 1: it wraps at most twice. The carry is the
        // only state one level hands the next, so its chain is kept short: an
        // add and a select (the wraps come at random, and a branch would guess
        // wrong half the time). A second wrap needs carry 0, spare 0 and a
        // stride one smaller than before, which is rare.
        const std::int64_t unwrapped = carry + (spare - stride);
        std::int64_t months = quotient + 1 + (unwrapped >> 63);  // one less when it wraps
        std::int64_t next_carry = wrap_if_negative(unwrapped, unwrapped + next_stride);
        if (next_carry < 0) {
            next_carry += next_stride;
            --months;
        }
        if (months >= left) {
            const std::int64_t end = entered<moving>(edge, stride, carry) + motion * left * next_stride;
            return {most, end, motion * (next - state.d)};  // out of state.d and up to next
        }
        left -= months;
        d = next;
        edge = far_point;
        stride = next_stride;
        carry = next_carry;
    }
    // Boundaries crossed: out of state.d, and out of each level after it up to d.
    return {most - left, entered<moving>(edge, stride, carry), motion * (d - state.d) + 1};
}

// The first level, entered wherever f.m is, then cross_levels.
template <walk_motion moving, factor_direction moved, walk_grid on>
month_run walk(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most,
               std::int64_t most_levels) {
    constexpr int motion = static_cast<int>(moving);
    constexpr int grid = static_cast<int>(on);
    const std::int64_t units = factor.units;
    const std::int64_t start = f.m >> grid;
    const std::int64_t d = interest_of(f.m, units);
    if (!crossable<moving, on>(d, f, factor, payment)) return {0, f.m};
    const level_boundary below = boundary_of_level(d, units);
    const level_boundary above = boundary_of_level(d + 1, units);
    const std::int64_t bottom = grid_point(low_of(below), grid);
    const std::int64_t top = grid_point(low_of(above), grid);
    const std::int64_t stride = (motion * steps_in_level(d, factor, payment).result) >> grid;
    const std::int64_t length = top - bottom;
    // Depth 1 is the edge point: falling, top - 1; rising, bottom.
    const std::int64_t entry = motion < 0 ? top - start : start - bottom + 1;
    const std::int64_t first_months = (length - entry) / stride + 1;  // + 1: the month from start itself
    if (first_months >= most) return {most, (start + motion * most * stride) << grid};
    const walk_state state{d,
                           motion < 0 ? below : above,
                           motion < 0 ? bottom : top,
                           stride,
                           (length - entry) % stride,  // == (spare - entry) mod stride
                           length / stride};
    // Any level of the unbroken run may be the last: the walk then ends at
    // the entry to the one after it.
    const std::int64_t last = last_crossable<moving, on>(d, f, factor, payment);
    const std::int64_t last_allowed = motion < 0 ? std::max(last, d - most_levels) : std::min(last, d + most_levels);
    const walk_rules rules{units, two_53 / units, two_53 % units, payment.whole, last_allowed};
    const month_run crossed = cross_levels<moving, moved, on>(state, rules, most - first_months);
    return {first_months + crossed.months, crossed.m << grid, crossed.levels};
}

// The walk's instance for the factor's direction and the payment's grid.
template <walk_motion moving, factor_direction moved>
month_run walk_on_grid(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most,
                       std::int64_t most_levels) {
    return payment.half ? walk<moving, moved, walk_grid::even_significands>(f, factor, payment, most, most_levels)
                        : walk<moving, moved, walk_grid::every_significand>(f, factor, payment, most, most_levels);
}

template <walk_motion moving>
month_run walk_moving(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most,
                      std::int64_t most_levels, bool growth) {
    return growth ? walk_on_grid<moving, factor_direction::grows>(f, factor, payment, most, most_levels)
                  : walk_on_grid<moving, factor_direction::decays>(f, factor, payment, most, most_levels);
}

}  // namespace

month_run constant_step_run(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most) {
    const month_run none{0, f.m};
    if (payment.half && (f.m & 1) != 0) return none;
    const std::int64_t d = factor.units == 0 ? 0 : interest_of(f.m, factor.units);
    const level_steps steps = steps_in_level(d, factor, payment);
    // The level's significands, and within them those whose product and
    // difference stay on the frame's grid.
    std::int64_t low = 0;
    std::int64_t high = highest_in_frame;
    if (factor.units != 0) {
        if (d > 0) low = level_low(d, factor.units);
        high = std::min(high, level_low(d + 1, factor.units) - 1);  // the last below the next level
    }
    low = std::max({low, f.lowest - steps.product, f.lowest - steps.result});
    high = std::min({high, highest_in_frame - steps.product, highest_in_frame - steps.result});
    if (f.m < low || f.m > high) return none;
    if (steps.result == 0) return {most, f.m};  // a fixed point
    // Every month whose start lies in [low, high] takes the same step.
    const std::int64_t room = steps.result > 0 ? (high - f.m) / steps.result : (f.m - low) / -steps.result;
    const std::int64_t months = std::min(room + 1, most);  // + 1: the month from f.m itself
    return {months, f.m + months * steps.result};
}

month_run walk_levels(const frame& f, factor_offset factor, const frame_payment& payment, std::int64_t most,
                      std::int64_t most_levels) {
    if (factor.units == 0 || most <= 0 || (payment.half && (f.m & 1) != 0)) return {0, f.m};
    const std::int64_t d = interest_of(f.m, factor.units);
    const std::int64_t result = month_from(0, d, factor.direction, payment);
    // A step of zero is a fixed point only where the frame's grid holds the
    // product, which constant_step_run checks; at the binade's edge it is not.
    if (result == 0) return {0, f.m};
    const bool falls = result < 0;
    const bool growth = factor.direction > 0;
    return falls ? walk_moving<walk_motion::falling>(f, factor, payment, most, most_levels, growth)
                 : walk_moving<walk_motion::rising>(f, factor, payment, most, most_levels, growth);
}

}  // namespace loan_balance
