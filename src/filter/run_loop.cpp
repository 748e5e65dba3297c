// SPDX-License-Identifier: Apache-2.0
#include "filter/run_loop.h"

#include <cstddef>
#include <cstdint>

#include <loan_balance.h>
#include "core/lanes.h"
#include "filter/descriptor_io.h"
#include "filter/result_buffer.h"
#include "filter/stage_clock.h"
#include "reader/read_records.h"
#include "reader/scan_structural.h"
#include "text/format_balance.h"

namespace loan_balance {
namespace {

// Records read but not yet computed. They are computed and their lines
// written before anything may block: every read of input, and every record
// whose term is long enough to take noticeable time.
constexpr std::size_t block_capacity = 4096;
static_assert(block_capacity * balance_line_room <= result_buffer::capacity,
              "a block's lines must fit the result buffer once it is flushed");
static_assert(block_capacity % lanes_window_size == 0, "a full block is whole windows: a part window spans more terms");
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
    {
        const stage_scope computing(stage::compute);
        balances_of_records(run.records, run.pending, run.balances);
    }
    const stage_scope formatting(stage::format);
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
    const stage_scope reading(stage::input);
    return read_some(run.input_fd, buffer, capacity);
}

int finish(run_state& run, int status) {
    write_everything(run);
    return run.write_failed ? exit_write_failed : status;
}

// The records the structural reader takes, straight into the block; else
// one record item by item. The last one read may end the run or need its
// own turn; none before it does. 0 when the input ends or fails.
std::size_t read_into_block(run_state& run) {
    const stage_scope parsing(stage::parse);
    const std::size_t read =
        read_records_structurally(run.input, run.records + run.pending, block_capacity - run.pending, quick_term_years);
    if (read != 0) return read;
    // A refill computes the pending records first, which empties the block:
    // the slot is known only once the record is read.
    loan_record record{};
    if (!read_record(run.input, record)) return 0;
    run.records[run.pending] = record;
    return 1;
}

// A long term takes noticeable time: everything before it is written
// first, and it is computed as a block of its own.
void compute_alone(run_state& run, const loan_record& record) {
    write_everything(run);
    if (run.write_failed) return;
    run.records[0] = record;
    run.pending = 1;
    compute_pending(run);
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
        const std::size_t read = read_into_block(run);
        if (read == 0) return finish(run, exit_input_ended);
        run.pending += read;
        const loan_record last = run.records[run.pending - 1];
        if (is_terminating_record(last)) {
            --run.pending;
            return finish(run, exit_terminated);
        }
        if (last.years > quick_term_years) {
            --run.pending;
            compute_alone(run, last);
        } else if (run.pending == block_capacity) {
            compute_pending(run);
        }
        if (run.write_failed) return exit_write_failed;
    }
}

}  // namespace loan_balance
