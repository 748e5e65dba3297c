// SPDX-License-Identifier: Apache-2.0
// Many records at once: short terms stepped side by side in vector lanes.
#ifndef LOAN_BALANCE_LANES_H
#define LOAN_BALANCE_LANES_H

#include <cstddef>

#include <loan_balance.h>

namespace loan_balance {

// Balances of many records, in order, each bit for bit what
// balance_after_term gives for it alone.
void balances_of_records(const loan_record* records, std::size_t count, double* balances);

}  // namespace loan_balance

#endif
