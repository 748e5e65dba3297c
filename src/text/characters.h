// SPDX-License-Identifier: Apache-2.0
// Classes of characters as the C locale has them, whatever the process's locale.
#ifndef LOAN_BALANCE_TEXT_CHARACTERS_H
#define LOAN_BALANCE_TEXT_CHARACTERS_H

#include <cstdint>

namespace loan_balance {

// The C locale's white space, defined here alone: the blank, and the run of
// controls from tab to carriage return (tab, line feed, vertical tab, form
// feed, carriage return). The structural pass's vector classifiers compare
// with these same bounds.
inline constexpr char blank_space = ' ';
inline constexpr char first_control_space = '\t';
inline constexpr char last_control_space = '\r';

// White space, found by one bit test.
inline bool is_space(int c) {
    constexpr std::uint64_t controls = (std::uint64_t{1} << (last_control_space - first_control_space + 1)) - 1;
    constexpr std::uint64_t spaces = std::uint64_t{1} << blank_space | controls << first_control_space;
    static_assert(blank_space > last_control_space, "the blank is the highest white space");
    return static_cast<unsigned>(c) <= static_cast<unsigned>(blank_space) && ((spaces >> c) & 1) != 0;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// 0 to 15 for a hexadecimal digit in either case, else -1.
inline int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    const int l = lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

}  // namespace loan_balance

#endif
