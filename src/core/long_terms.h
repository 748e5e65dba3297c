// SPDX-License-Identifier: Apache-2.0
// Terms far too long to step month by month, found exactly all the same.
#ifndef LOAN_BALANCE_CORE_LONG_TERMS_H
#define LOAN_BALANCE_CORE_LONG_TERMS_H

#include <cstdint>

#include "core/month.h"
#include "core/work_meter.h"

namespace loan_balance {

// What step_months_fast did, for benchmarks to report.
struct long_term_counts {
    month_count months_jumped = 0;   // in runs of equal steps and walks across levels
    month_count levels_walked = 0;   // level boundaries crossed by walks
    month_count months_stepped = 0;  // one at a time, in doubles
    month_count looks = 0;           // for a jump, found or not
};

// Brent's cycle search over the balance's bit pattern. Only the balance
// changes from month to month, so a repeated pattern repeats forever.
struct cycle_search {
    std::uint64_t tortoise;
    std::uint64_t power;
    std::uint64_t distance;
};

// Where a long term stands: what is left of it and how the engine goes on
// with it, so that a term paused between two pieces of work goes on from
// there bit for bit, and nothing is done twice. Plain values alone: it may
// be copied, kept anywhere and dropped at any time.
struct long_term_progress {
    double balance;
    double factor;
    double payment;
    month_count remaining;  // months still to come
    cycle_search search;
    std::uint64_t block;  // months to step before the next look for a jump
    // The balance repeats: `remaining` is what is left past whole cycles,
    // to be stepped plainly.
    bool past_cycles;
    bool looked;  // a look for a jump from this balance found none: a block of months comes first
};

// A long term of `months` from `balance`, to be gone on with. The payment
// must be a whole number of magnitude at most 2^63, as every converted
// int64 is.
long_term_progress start_long_term(double balance, double factor, double payment, month_count months);

// Goes on with the term until it is done (true: progress.balance is the
// balance after the term, bit for bit step_months_plainly's) or the meter
// says stop after a piece of work (false: the progress holds the work done,
// and a later call goes on from there). Found by answering settled decays
// and overflowing growths at once, by detecting repeats, by jumping runs of
// months whose change is constant and by walking across whole levels of
// such runs. Adds what it did to counts, if given.
bool continue_long_term(long_term_progress& progress, work_meter& meter, long_term_counts* counts = nullptr);

// The same result as step_months_plainly for any number of months, in one
// call that never stops.
double step_months_fast(double balance, double factor, double payment, month_count months,
                        long_term_counts* counts = nullptr);

}  // namespace loan_balance

#endif
