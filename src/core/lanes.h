// SPDX-License-Identifier: Apache-2.0
// The lanes' window: how many records are put in order of term together.
#ifndef LOAN_BALANCE_CORE_LANES_H
#define LOAN_BALANCE_CORE_LANES_H

#include <loan_balance.h>

#include <cstddef>

namespace loan_balance {

// Groups of lanes are filled from a window put in order of term, so the more
// records of each term a window holds, the fewer terms a group spans: the
// fewer short stretches of months between boundaries, and the fewer months
// stepped by lanes whose term is over. 4096 records of forty terms give about
// a hundred of each, so a group of 96 spans one or two terms, not four as in
// a window of 1024.
inline constexpr std::size_t lanes_window_size = 4096;
static_assert(records_per_batch % lanes_window_size == 0, "the batch callers are told to use is whole windows");

}  // namespace loan_balance

#endif
