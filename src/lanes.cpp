// SPDX-License-Identifier: Apache-2.0
#include "lanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "balance.h"
#include "platform.h"

namespace loan_balance {
namespace {

// Records stepped together: chains of vector lanes, so that independent
// multiply-subtract chains hide each other's latency.
constexpr std::size_t lanes = 8;
constexpr std::size_t chains = 4;
constexpr std::size_t group_size = lanes * chains;

typedef double lane_doubles __attribute__((vector_size(lanes * sizeof(double))));
typedef std::int64_t lane_counts __attribute__((vector_size(lanes * sizeof(std::int64_t))));

struct record_group {
    double balances[group_size];
    double factors[group_size];
    double payments[group_size];
    std::int64_t months[group_size];
};

// Compiled once per vector unit where the loader can choose at run time.
LOAN_BALANCE_WIDEST_VECTORS
void step_group(record_group& group, std::int64_t longest) {
    lane_doubles balance[chains], factor[chains], payment[chains];
    lane_counts months[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        std::memcpy(&balance[c], group.balances + c * lanes, sizeof balance[c]);
        std::memcpy(&factor[c], group.factors + c * lanes, sizeof factor[c]);
        std::memcpy(&payment[c], group.payments + c * lanes, sizeof payment[c]);
        std::memcpy(&months[c], group.months + c * lanes, sizeof months[c]);
    }
    for (std::int64_t month = 0; month < longest; ++month) {
        const lane_counts now = month - lane_counts{};
        for (std::size_t c = 0; c < chains; ++c) {
            const lane_doubles grown = balance[c] * factor[c];
            const lane_doubles stepped = grown - payment[c];
            balance[c] = now < months[c] ? stepped : balance[c];  // finished lanes hold still
        }
    }
    for (std::size_t c = 0; c < chains; ++c)
        std::memcpy(group.balances + c * lanes, &balance[c], sizeof balance[c]);
}

// Lanes of a group all run for its longest term, so records go into groups
// by term: a window's short terms are put in order of years first, by
// counting, which costs far less than comparing.
constexpr std::size_t window_size = 1024;
constexpr auto longest_stepped_years = static_cast<std::size_t>(plain_term_limit / 12);

void step_window(const loan_record* records, std::size_t count, double* balances) {
    std::uint16_t starts[longest_stepped_years + 2] = {};
    std::uint16_t order[window_size];
    for (std::size_t i = 0; i < count; ++i) {
        const month_count months = term_months(records[i]);
        if (months <= 0) {
            balances[i] = static_cast<double>(records[i].principal);  // no month to step
        } else if (months > plain_term_limit) {
            balances[i] = balance_after_term(records[i]);
        } else {
            ++starts[records[i].years + 1];
        }
    }
    for (std::size_t years = 1; years <= longest_stepped_years + 1; ++years)
        starts[years] = static_cast<std::uint16_t>(starts[years] + starts[years - 1]);
    const std::size_t short_terms = starts[longest_stepped_years + 1];
    for (std::size_t i = 0; i < count; ++i) {
        const month_count months = term_months(records[i]);
        if (months > 0 && months <= plain_term_limit)
            order[starts[records[i].years]++] = static_cast<std::uint16_t>(i);
    }
    record_group group;
    for (std::size_t first = 0; first < short_terms; first += group_size) {
        const std::size_t members = std::min(group_size, short_terms - first);
        for (std::size_t lane = 0; lane < group_size; ++lane) {
            const loan_record& record = records[order[first + std::min(lane, members - 1)]];
            group.balances[lane] = static_cast<double>(record.principal);
            group.factors[lane] = monthly_factor(record.rate);
            group.payments[lane] = static_cast<double>(record.payment);
            group.months[lane] = lane < members ? record.years * 12 : 0;
        }
        // In order of years, the last member has the longest term.
        step_group(group, group.months[members - 1]);
        for (std::size_t lane = 0; lane < members; ++lane)
            balances[order[first + lane]] = group.balances[lane];
    }
}

}  // namespace

void balances_of_records(const loan_record* records, std::size_t count, double* balances) {
    for (std::size_t first = 0; first < count; first += window_size)
        step_window(records + first, std::min(window_size, count - first), balances + first);
}

}  // namespace loan_balance
