// SPDX-License-Identifier: Apache-2.0
// Reading and writing the standard descriptors: the one place that knows the
// operating system. On Unix, descriptors that may be interrupted by signals
// or left non-blocking by whoever started the filter; on Windows, the
// standard handles, always in binary.
#ifndef LOAN_BALANCE_FILTER_DESCRIPTOR_IO_H
#define LOAN_BALANCE_FILTER_DESCRIPTOR_IO_H

#include <cstddef>

namespace loan_balance {

inline constexpr int standard_input = 0;
inline constexpr int standard_error = 2;

// Reads up to capacity bytes, waiting while none are ready yet. Returns 0 at
// the end of input and on any error (a broken pipe among them): unreadable
// input ends a run like its end.
std::size_t read_some(int fd, unsigned char* buffer, std::size_t capacity);

// Writes every byte, through short writes and waits. False on any error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace loan_balance

#endif
