// SPDX-License-Identifier: Apache-2.0
#include "filter/run_loop.h"

#include <cstddef>
#include <cstdint>

#include <loan_balance.h>
#include "filter/descriptor_io.h"
#include "filter/read_records.h"
#include "filter/result_buffer.h"
#include "text/format_balance.h"

namespace loan_balance {
namespace {

// Records read but not yet computed. They are computed and their lines
// written before anything may block: every read of input, and every record
// whose term is long enough to take noticeable time.
constexpr std::size_t block_capacity = 1024;
static_assert(block_capacity * balance_line_room <= result_buffer::capacity,
              "a block's lines must fit the result buffer once it is flushed");
constexpr std::int64_t quick_term_years = (std::int64_t{1} << 16) / 12;

struct run_state {
    int input_fd;
    bool write_failed;
    std::size_t pending;
    loan_record records[block_capacity];
    double balances[block_capacity];
    result_buffer results;
    byte_source input;
};

run_state state;  // large buffers live outside the stack; one run at a time

void compute_pending(run_state& run) {
    balances_of_records(run.records, run.pending, run.balances);
    if (!run.write_failed) run.write_failed = !append_result_lines(run.results, run.balances, run.pending);
    run.pending = 0;
}

void write_everything(run_state& run) {
    compute_pending(run);
    if (!run.write_failed) run.write_failed = !flush_results(run.results);
}

// The input's fill: everything owed goes out before a read that may block.
std::size_t read_input(void* context, unsigned char* buffer, std::size_t capacity) {
    auto& run = *static_cast<run_state*>(context);
    write_everything(run);
    if (run.write_failed) return 0;
    return read_some(run.input_fd, buffer, capacity);
}

int finish(run_state& run, int status) {
    write_everything(run);
    return run.write_failed ? exit_write_failed : status;
}

}  // namespace

int run_loop(int input_fd, int output_fd) {
    run_state& run = state;
    run.input_fd = input_fd;
    run.write_failed = false;
    run.pending = 0;
    run.results.fd = output_fd;
    run.results.size = 0;
    start_byte_source(run.input, read_input, &run);
    for (;;) {
        loan_record record{};
        if (!read_record(run.input, record)) return finish(run, exit_input_ended);
        if (is_terminating_record(record)) return finish(run, exit_terminated);
        if (record.years > quick_term_years) {
            write_everything(run);
            if (run.write_failed) return exit_write_failed;
            const double balance = balance_after_term(record);
            run.write_failed = !append_result_lines(run.results, &balance, 1);
        } else {
            run.records[run.pending++] = record;
            if (run.pending == block_capacity) compute_pending(run);
        }
        if (run.write_failed) return exit_write_failed;
    }
}

}  // namespace loan_balance
