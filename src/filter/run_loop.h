// SPDX-License-Identifier: Apache-2.0
// The filter's only loop: records in, one result line per record out.
#ifndef LOAN_BALANCE_FILTER_RUN_LOOP_H
#define LOAN_BALANCE_FILTER_RUN_LOOP_H

namespace loan_balance {

// Exit statuses of a run.
inline constexpr int exit_terminated = 0;    // the terminating record was read
inline constexpr int exit_input_ended = 1;   // input ended or was unreadable first
inline constexpr int exit_write_failed = 2;  // a result line could not be written

// Reads records from input_fd until the terminating record and writes each
// balance as a line to output_fd. Returns one of the exit statuses above.
int run_loop(int input_fd, int output_fd);

}  // namespace loan_balance

#endif
