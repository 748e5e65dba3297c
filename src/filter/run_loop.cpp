// SPDX-License-Identifier: Apache-2.0
#include "filter/run_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <loan_balance.h>
#include "core/balance.h"
#include "core/lanes.h"
#include "filter/descriptor_io.h"
#include "filter/result_buffer.h"
#include "filter/stage_clock.h"
#include "reader/read_records.h"
#include "text/format_balance.h"

namespace loan_balance {
namespace {

// Records read but not yet computed, a batch of them. They are computed and
// their lines written before anything may block: every read of input, and
// every record whose term is long enough to take noticeable time.
constexpr std::size_t block_capacity = records_per_batch;
static_assert(block_capacity * balance_line_room <= result_buffer::capacity,
              "a block's lines must fit the result buffer once it is flushed");
static_assert(block_capacity % lanes_window_size == 0, "a full block is whole windows: a part window spans more terms");
// Terms past this take noticeable time, so such a record is computed alone,
// after every line before it is out: up to 2^16 months a record takes at
// most about 0.1 ms however it is found, even stepped month by month (1.8 ns
// a month); past that its time may grow with its term (balance.h lists the
// regimes). It lies past the plain runs, which it would gain nothing to split.
constexpr std::int64_t computed_alone_past_years = (std::int64_t{1} << 16) / 12;
static_assert(month_count{computed_alone_past_years} * 12 > plain_term_limit,
              "records computed alone come after the regimes of plain runs and lanes");

struct run_state {
    int input_fd;
    bool write_failed;
    std::size_t computed;  // records of the block computed, their lines buffered
    std::size_t pending;   // records of the block read
    loan_record records[block_capacity];
    double balances[block_capacity];
    result_buffer results;
    byte_source input;
};

run_state state;  // large buffers live outside the stack; one run at a time

// Computes the records read since the last time and buffers their lines.
// Records keep their places in the block meanwhile, so that a read in
// progress, which may call this through the input's fill, writes where it
// began; they move only between reads (make_room).
void compute_pending(run_state& run) {
    const std::size_t first = run.computed;
    const std::size_t count = run.pending - first;
    {
        const stage_scope computing(stage::compute);
        balances_of_records(run.records + first, count, run.balances + first);
    }
    const stage_scope formatting(stage::format);
    if (!run.write_failed) run.write_failed = !append_result_lines(run.results, run.balances + first, count);
    run.computed = run.pending;
}

void write_everything(run_state& run) {
    compute_pending(run);
    if (!run.write_failed) run.write_failed = !flush_results(run.results);
}

// The input's fill. Before a read that may block, every record read so far
// is computed and its line written: a person at a terminal sees each result
// before typing the next record.
std::size_t write_everything_then_read(void* context, unsigned char* buffer, std::size_t capacity) {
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

// Between reads, a full block is computed, and the records computed leave
// the block: those not yet computed (at most the one a fill interrupted)
// move to its front, so that it fills again from its start in whole windows
// for the lanes.
void make_room(run_state& run) {
    if (run.pending == block_capacity) compute_pending(run);
    if (run.computed == 0) return;
    std::copy(run.records + run.computed, run.records + run.pending, run.records);
    run.pending -= run.computed;
    run.computed = 0;
}

// A long term takes noticeable time: everything before it is written
// first, and it is computed on its own.
void compute_alone(run_state& run) {
    --run.pending;
    write_everything(run);
    ++run.pending;
    if (!run.write_failed) compute_pending(run);  // a long term is not worked out for no reader
}

}  // namespace

int run_loop(int input_fd, int output_fd) {
    run_state& run = state;
    run.input_fd = input_fd;
    run.write_failed = false;
    run.computed = 0;
    run.pending = 0;
    run.results.fd = output_fd;
    run.results.size = 0;
    start_byte_source(run.input, write_everything_then_read, &run);
    for (;;) {
        make_room(run);
        std::size_t read = 0;
        {
            const stage_scope parsing(stage::parse);
            read = read_records(run.input, run.records + run.pending, block_capacity - run.pending,
                                computed_alone_past_years);
        }
        if (read == 0) return finish(run, exit_input_ended);
        run.pending += read;
        const loan_record& last = run.records[run.pending - 1];
        if (is_terminating_record(last)) {
            --run.pending;
            return finish(run, exit_terminated);
        }
        if (last.years > computed_alone_past_years) compute_alone(run);
        if (run.write_failed) return exit_write_failed;
    }
}

}  // namespace loan_balance
