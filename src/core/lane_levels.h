// SPDX-License-Identifier: Apache-2.0
// How the lanes are laid out at each vector level: doubles to a vector, and
// vectors stepped side by side (chains), sized to the level's registers and
// units. Which levels a build has, and which runs, is platform.h's choice.
#ifndef LOAN_BALANCE_CORE_LANE_LEVELS_H
#define LOAN_BALANCE_CORE_LANE_LEVELS_H

#include <cstddef>

#include "platform/platform.h"

namespace loan_balance {

// A month is a multiply and a subtract, each waiting for the one before in
// its chain, so enough independent chains must be in flight to cover their
// latency on every unit. Each chain holds a vector of balances, one of
// factors and one of payments. The balances stay in registers; where the
// registers run out, factors and payments come from L1, as memory operands
// on x86, which cost a load port and no instruction.
template <std::size_t vector_lanes, std::size_t vector_chains>
struct lane_shape {
    static constexpr std::size_t lanes = vector_lanes;
    static constexpr std::size_t chains = vector_chains;
    static constexpr std::size_t group = lanes * chains;  // records stepped together
};

// AVX-512: 32 registers of 8 doubles, two units that multiply or add with a
// latency of 4 cycles (Intel; 3 on AMD's Zen 4). A chain's month takes 8
// cycles and issues 2 operations, so 8 chains fill both units; 12 leave room
// for the lanes handed over between groups. Balances and factors take 24
// registers; the payments come from L1, 12 loads in the 8 cycles.
using avx512_shape = lane_shape<8, 12>;

// AVX2: 16 registers of 4 doubles; two multipliers and two adders with a
// latency of 3 (AMD's Zen 3) or 4 (Intel). Twelve chains would fill them,
// but the registers hold only the balances of nine chains and six or seven
// of their factors and payments (GCC 12 keeps six, and a scratch): the rest
// are 11 or 12 loads a month, 6 cycles at two loads a cycle, about the 6 of
// latency. Measured: on Zen 3, 9 and 10 chains are the fastest, 8 are 10%
// slower and 12, which spill balances, 20-35% slower; on Zen 4 running this
// level, 9 are 12% faster than 10.
using avx2_shape = lane_shape<4, 9>;

// The baseline unit's 128-bit vectors. x86-64's 16 xmm registers hold 9
// balances and 7 factors, the payments coming from L1: measured on Zen 3,
// 9 chains are the fastest and 10 are 6% slower. A NEON or VSX unit has 32
// registers and no memory operands: 10 chains keep balances, factors and
// payments, 30 registers, with the multiply's result written over the
// balance it used, and the lanes' handover takes none of them (lanes.cpp;
// the build's assembly is checked for it). 32-bit x86 has 8 registers: 4
// balances and 4 factors.
inline constexpr std::size_t baseline_chains = baseline_vector_registers >= 32   ? 10
                                               : baseline_vector_registers >= 16 ? 9
                                                                                 : 4;
using baseline_shape = lane_shape<2, baseline_chains>;

// Plain doubles, where no vector extension or unit is used: 8 chains cover
// a month's 8 cycles of latency on the two scalar units most cores have,
// with the balances in 8 of the 16 registers the smallest such units have,
// and the factors and payments loaded from L1. (On x86-64, GCC makes pairs
// of them into SSE2 vectors all the same.)
using generic_shape = lane_shape<1, 8>;

}  // namespace loan_balance

#endif
