// SPDX-License-Identifier: Apache-2.0
// Decimal magnitudes to 64-bit integers, as strtoll reads them.
#ifndef LOAN_BALANCE_TEXT_SATURATED_INTEGER_H
#define LOAN_BALANCE_TEXT_SATURATED_INTEGER_H

#include <cstdint>
#include <limits>

namespace loan_balance {

// Out-of-range magnitudes saturate to the nearest end, as strtoll does.
inline std::int64_t saturated_integer(std::uint64_t magnitude, bool negative) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (magnitude >= limit)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace loan_balance

#endif
