// SPDX-License-Identifier: Apache-2.0
// Terms far too long to step month by month, found exactly all the same.
#ifndef LOAN_BALANCE_CORE_LONG_TERMS_H
#define LOAN_BALANCE_CORE_LONG_TERMS_H

#include "core/month.h"
#include "core/work_meter.h"

namespace loan_balance {

// What step_months_fast did, for benchmarks to report.
struct long_term_counts {
    month_count months_jumped = 0;   // in runs of equal steps and walks across levels
    month_count levels_walked = 0;   // level boundaries crossed by walks
    month_count months_stepped = 0;  // one at a time, in doubles
};

// The same result as step_months_plainly for any number of months, found by
// answering settled decays and overflowing growths at once, by detecting repeats, by jumping runs of
// months whose change is constant and by walking across whole levels of such
// runs. The payment must be a whole number of magnitude at most 2^63, as
// every converted int64 is. Adds what it did to counts, if given.
double step_months_fast(double balance, double factor, double payment, month_count months,
                        long_term_counts* counts = nullptr);

// The same, counting its work on `meter` between pieces of work of at most
// a millisecond or two; once the meter says stop it returns at once, and its
// result means nothing.
double step_months_fast(double balance, double factor, double payment, month_count months, work_meter& meter,
                        long_term_counts* counts = nullptr);

}  // namespace loan_balance

#endif
