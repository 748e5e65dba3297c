// SPDX-License-Identifier: Apache-2.0
#include <loan_balance.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/balance.h"
#include "core/lanes.h"
#include "platform/platform.h"

namespace loan_balance {
namespace {

// Records stepped together: chains of vectors of lanes. A month is a
// multiply and a subtract, each waiting for the one before in its chain, so
// enough independent chains must be in flight to keep the units busy: a
// vector unit with two multipliers and two adders and three cycles of
// latency for each needs twelve.
constexpr std::size_t lanes = 8;
constexpr std::size_t chains = 12;
constexpr std::size_t group_size = lanes * chains;

using lane_doubles = eight_doubles;
static_assert(sizeof(lane_doubles) == lanes * sizeof(double));

struct record_group {
    double balances[group_size];
    double factors[group_size];
    double payments[group_size];
};

// Steps every lane of the group the same number of months: no lane waits on
// a mask, and a lane whose term is over has been read out and cleared. Each
// month is two roundings, as step_month makes them.
LOAN_BALANCE_WIDEST_VECTORS
void step_group(record_group& group, std::int64_t months) {
    lane_doubles balance[chains], factor[chains], payment[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        std::memcpy(&balance[c], group.balances + c * lanes, sizeof balance[c]);
        std::memcpy(&factor[c], group.factors + c * lanes, sizeof factor[c]);
        std::memcpy(&payment[c], group.payments + c * lanes, sizeof payment[c]);
    }
    for (std::int64_t month = 0; month < months; ++month) {
        for (std::size_t c = 0; c < chains; ++c) {
            const lane_doubles grown = balance[c] * factor[c];
            balance[c] = grown - payment[c];
        }
    }
    for (std::size_t c = 0; c < chains; ++c) std::memcpy(group.balances + c * lanes, &balance[c], sizeof balance[c]);
}

// Monthly factors of a whole group's rates at once: the division of each
// lane rounds exactly as monthly_factor's does, in vector registers.
LOAN_BALANCE_WIDEST_VECTORS
void factors_of_rates(const double* rates, double* factors) {
    for (std::size_t lane = 0; lane < group_size; ++lane) factors[lane] = monthly_factor(rates[lane]);
}

// A lane with a balance of 0, a factor of 1 and no payment stays 0.
void clear_lane(record_group& group, std::size_t lane) {
    group.balances[lane] = 0.0;
    group.factors[lane] = 1.0;
    group.payments[lane] = 0.0;
}

// Lanes of a group run together, so records go into groups by term: a
// window's short terms are put in order of years first, by counting, which
// costs far less than comparing. The order is longest first, so that the
// window's last group, the one left part empty, is the quickest.
static_assert(lanes_window_size <= std::numeric_limits<std::uint16_t>::max(),
              "a window's indices and counts are 16 bits");
// Lanes step every month, as terms up to the plain limit are stepped alone.
constexpr auto longest_stepped_years = static_cast<std::int64_t>(plain_term_limit / 12);
static_assert(month_count{longest_stepped_years} * 12 <= plain_term_limit);

// Steps the members of a group, given in order of term, longest first, and
// writes each balance out as its term ends.
void step_in_order_of_term(const loan_record* records, const std::uint16_t* order, std::size_t members,
                           double* balances) {
    record_group group;
    double rates[group_size];
    for (std::size_t lane = 0; lane < group_size; ++lane) {
        if (lane < members) {
            const loan_record& record = records[order[lane]];
            group.balances[lane] = static_cast<double>(record.principal);
            rates[lane] = record.rate;
            group.payments[lane] = static_cast<double>(record.payment);
        } else {
            group.balances[lane] = 0.0;
            rates[lane] = 0.0;  // a factor of exactly 1
            group.payments[lane] = 0.0;
        }
    }
    factors_of_rates(rates, group.factors);
    std::int64_t stepped = 0;
    for (std::size_t ended = members; ended > 0;) {
        const std::int64_t years = records[order[ended - 1]].years;
        step_group(group, years * 12 - stepped);
        stepped = years * 12;
        for (; ended > 0 && records[order[ended - 1]].years == years; --ended) {
            balances[order[ended - 1]] = group.balances[ended - 1];
            clear_lane(group, ended - 1);
        }
    }
}

// Records of one term come in runs (a book of thirty-year loans is one run),
// and a single counter per term makes each record's count wait on the one
// before it, through memory. Two counters per term, taken in turn, halve
// that wait (on thirty-year records, a tenth of the lanes' time); more cost
// books of mixed terms their longer running sum.
constexpr std::size_t counters_per_term = 2;
constexpr std::size_t sort_slots = static_cast<std::size_t>(longest_stepped_years) * counters_per_term;

// The slot of the i-th record of a window, whose years lie in
// [1, longest_stepped_years]: longest first, then the record's counter.
std::size_t sort_slot(std::int64_t years, std::size_t i) {
    return static_cast<std::size_t>(longest_stepped_years - years) * counters_per_term + i % counters_per_term;
}

// True when every record of the window has the first one's term, read from
// the counts: such a window (a book of one term) is in order as it stands.
bool all_of_one_term(const loan_record* records, std::size_t count, const std::uint16_t* counts) {
    const std::int64_t years = records[0].years;
    if (years <= 0 || years > longest_stepped_years) return false;
    std::size_t counted = 0;
    for (std::size_t counter = 0; counter < counters_per_term; ++counter)
        counted += counts[sort_slot(years, counter) + 1];
    return counted == count;
}

void step_window(const loan_record* records, std::size_t count, double* balances) {
    // Records with years in [1, longest_stepped_years] are stepped here, the
    // longest first. Each is counted in the slot after its own, so that the
    // running sum leaves in starts[slot] where the slot's records go.
    std::uint16_t starts[sort_slots + 1] = {};
    std::uint16_t order[lanes_window_size];
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t years = records[i].years;
        if (years <= 0) {
            balances[i] = static_cast<double>(records[i].principal);  // no month to step
        } else if (years > longest_stepped_years) {
            balances[i] = balance_after_term(records[i]);
        } else {
            ++starts[sort_slot(years, i) + 1];
        }
    }
    std::size_t stepped = count;
    if (all_of_one_term(records, count, starts)) {
        for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint16_t>(i);
    } else {
        for (std::size_t slot = 1; slot <= sort_slots; ++slot)
            starts[slot] = static_cast<std::uint16_t>(starts[slot] + starts[slot - 1]);
        stepped = starts[sort_slots];
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t years = records[i].years;
            if (years > 0 && years <= longest_stepped_years)
                order[starts[sort_slot(years, i)]++] = static_cast<std::uint16_t>(i);
        }
    }
    for (std::size_t first = 0; first < stepped; first += group_size)
        step_in_order_of_term(records, order + first, std::min(group_size, stepped - first), balances);
}

}  // namespace

void balances_of_records(const loan_record* records, std::size_t count, double* balances) {
    for (std::size_t first = 0; first < count; first += lanes_window_size)
        step_window(records + first, std::min(lanes_window_size, count - first), balances + first);
}

}  // namespace loan_balance
