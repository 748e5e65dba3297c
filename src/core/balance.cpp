// SPDX-License-Identifier: Apache-2.0
#include "core/balance.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/long_terms.h"

namespace loan_balance {

// begin_balance copies a long_term_progress into the caller's opaque bytes, and progress_in reads
// it back there, so it must fit their size and alignment.
static_assert(sizeof(long_term_progress) <= sizeof(balance_progress::state) &&
                  alignof(long_term_progress) <= alignof(balance_progress),
              "a record's progress fits the caller's bytes");
static_assert(std::is_trivially_copyable_v<long_term_progress> && std::is_trivially_destructible_v<long_term_progress>,
              "a record's progress is plain values, which the caller may copy and drop");

long_term_progress begin_record(const loan_record& record) {
    const month_count months = term_months(record);
    const double principal = static_cast<double>(record.principal);
    const double factor = monthly_factor(record.rate);
    const double payment = static_cast<double>(record.payment);
    if (months <= 0) return start_long_term(principal, factor, payment, 0);  // nothing to step: done
    if (months <= plain_term_limit) {
        // A short term is finished here, so its progress starts done, with no months left.
        const double balance = step_months_plainly(principal, factor, payment, static_cast<std::uint64_t>(months));
        return start_long_term(balance, factor, payment, 0);
    }
    // Longer terms keep the principal and leave every month to continue_long_term.
    return start_long_term(principal, factor, payment, months);
}

namespace {

long_term_progress& progress_in(balance_progress& progress) {
    // Valid only after begin_balance has copied a progress into these bytes.
    return *std::launder(reinterpret_cast<long_term_progress*>(progress.state));
}

}  // namespace

void begin_balance(const loan_record& record, balance_progress& progress) {
    // Copied in, as plain values are: no placement new, whose cleanup, were
    // the begin to throw, would bring the C++ runtime into the program.
    const long_term_progress term = begin_record(record);
    std::memcpy(progress.state, &term, sizeof term);
}

bool continue_balance(balance_progress& progress, const stop_check& check, double& balance) {
    long_term_progress& term = progress_in(progress);
    work_meter meter = asking(check);
    // A stop leaves the term's progress as far as it got, so calling again goes on from there;
    // balance is written only once the term is done.
    if (!continue_long_term(term, meter)) return false;
    balance = term.balance;
    return true;
}

double balance_after_term(const loan_record& record) {
    long_term_progress term = begin_record(record);
    work_meter never = unstoppable();
    // The unstoppable meter runs the term to its end, so the result needs no check.
    continue_long_term(term, never);
    return term.balance;
}

bool balance_after_term(const loan_record& record, const stop_check& check, double& balance) {
    balance_progress progress;
    begin_balance(record, progress);
    // progress is local, so a stop drops the work done so far.
    return continue_balance(progress, check, balance);  // a pause, never gone on with, is a stop
}

bool is_terminating_record(const loan_record& record) { return ends_run(record); }

}  // namespace loan_balance
