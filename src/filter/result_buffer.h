// SPDX-License-Identifier: Apache-2.0
// Result lines collected in a fixed buffer and written to a descriptor.
#ifndef LOAN_BALANCE_FILTER_RESULT_BUFFER_H
#define LOAN_BALANCE_FILTER_RESULT_BUFFER_H

#include <cstddef>

namespace loan_balance {

struct result_buffer {
    static constexpr std::size_t capacity = 1 << 17;
    int fd;
    std::size_t size;
    char data[capacity];
};

// Writes out what is buffered. False when the descriptor refused it.
bool flush_results(result_buffer& buffer);

// Appends one result line per balance, flushing first when the buffer might
// not hold them all; count lines of the longest kind must fit in the buffer.
// False when that flush failed.
bool append_result_lines(result_buffer& buffer, const double* balances, std::size_t count);

}  // namespace loan_balance

#endif
