// SPDX-License-Identifier: Apache-2.0
// The lanes: records of a window put in order of term and stepped side by
// side in vectors, at each vector level this build has.
#ifndef LOAN_BALANCE_CORE_LANES_H
#define LOAN_BALANCE_CORE_LANES_H

#include <loan_balance.h>

#include <cstddef>

#include "core/work_meter.h"

namespace loan_balance {

// Groups of lanes are filled from a window put in order of term, so the more
// records of each term a window holds, the fewer terms a group spans: the
// fewer short stretches of months between boundaries, and the fewer months
// stepped by lanes whose term is over. 4096 records of forty terms give about
// a hundred of each, so a group of 96 spans one or two terms, not four as in
// a window of 1024.
inline constexpr std::size_t lanes_window_size = 4096;
static_assert(records_per_batch % lanes_window_size == 0, "the batch callers are told to use is whole windows");

// The vector levels of the lanes, widest first (lane_levels.h).
enum class vector_level : unsigned char { avx512, avx2, baseline, generic };
inline constexpr vector_level every_vector_level[] = {vector_level::avx512, vector_level::avx2, vector_level::baseline,
                                                      vector_level::generic};

const char* name_of(vector_level level);

// True when this build has the level and this machine can run it.
bool level_runs_here(vector_level level);

// The level balances_of_records steps in: the widest that runs here.
vector_level chosen_level();

// balances_of_records at one level, which must run here, counting its work
// on the meter: for the checks that hold every level to the same bits, and
// the benchmarks that set them side by side. False once the meter said stop.
bool balances_at_level(vector_level level, const loan_record* records, std::size_t count, double* balances,
                       work_meter& meter);

}  // namespace loan_balance

#endif
