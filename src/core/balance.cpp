// SPDX-License-Identifier: Apache-2.0
#include "core/balance.h"

#include <cstdint>

#include "core/long_terms.h"

namespace loan_balance {

double metered_balance(const loan_record& record, work_meter& meter) {
    const month_count months = term_months(record);
    const double principal = static_cast<double>(record.principal);
    if (months <= 0) return principal;
    const double factor = monthly_factor(record.rate);
    const double payment = static_cast<double>(record.payment);
    if (months <= plain_term_limit)
        return step_months_plainly(principal, factor, payment, static_cast<std::uint64_t>(months));
    return step_months_fast(principal, factor, payment, months, meter);
}

double balance_after_term(const loan_record& record) {
    work_meter never = unstoppable();
    return metered_balance(record, never);
}

bool balance_after_term(const loan_record& record, const stop_check& check, double& balance) {
    work_meter meter = asking(check);
    const double result = metered_balance(record, meter);
    if (meter.stopped) return false;
    balance = result;
    return true;
}

bool is_terminating_record(const loan_record& record) { return ends_run(record); }

}  // namespace loan_balance
