// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "loan_balance.h"

namespace loan_balance {

std::size_t format_balance(double balance, char* out) {
    // A NaN's sign bit carries no meaning for a balance, so it never prints.
    if (std::isnan(balance)) {
        constexpr char nan_text[] = {'n', 'a', 'n'};
        std::copy(std::begin(nan_text), std::end(nan_text), out);
        return sizeof nan_text;
    }
    // Precision 6 in general form is exactly what an untouched ostream prints.
    const auto result = std::to_chars(out, out + max_balance_text, balance,
                                      std::chars_format::general, 6);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace loan_balance
