// SPDX-License-Identifier: Apache-2.0
// Result text beyond the single value format_balance writes.
#ifndef LOAN_BALANCE_FORMAT_BALANCE_H
#define LOAN_BALANCE_FORMAT_BALANCE_H

#include <cstddef>

#include <loan_balance.h>

namespace loan_balance {

// The longest result line: the text and its line feed.
inline constexpr std::size_t max_balance_line = max_balance_text + 1;

// Writes one line per balance, each as format_balance writes it followed by
// a line feed. out must hold count * max_balance_line bytes, any of which may
// be written past the returned length.
std::size_t format_balance_lines(const double* balances, std::size_t count, char* out);

}  // namespace loan_balance

#endif
