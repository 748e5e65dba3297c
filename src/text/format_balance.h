// SPDX-License-Identifier: Apache-2.0
// Result lines: balances as format_balance writes them, one to a line.
#ifndef LOAN_BALANCE_TEXT_FORMAT_BALANCE_H
#define LOAN_BALANCE_TEXT_FORMAT_BALANCE_H

#include <loan_balance.h>

#include <cstddef>

namespace loan_balance {

// Room for one line of format_balance_lines: a line is at most the longest
// text and its line feed, and the last may store words up to the capacity.
inline constexpr std::size_t balance_line_room = balance_text_capacity + 1;

// Writes one line per balance, each as format_balance writes it followed by
// a line feed. out must hold count * balance_line_room bytes, any of which
// may be written past the returned length.
std::size_t format_balance_lines(const double* balances, std::size_t count, char* out);

}  // namespace loan_balance

#endif
