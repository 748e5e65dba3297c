// SPDX-License-Identifier: Apache-2.0
// read_book: the program's reader for callers that hold their own text, with
// where a record that cannot be read begins.
#include <loan_balance.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/balance.h"
#include "reader/byte_source.h"
#include "reader/read_records.h"

namespace loan_balance {
namespace {

// Records handed to the sink at once: a window of the lanes, so that a sink
// that computes them fills whole windows.
constexpr std::size_t run_of_records = 4096;

// The input buffer and a run of records, on the heap: together they are far
// more than a caller's thread may have on its stack.
struct book_reader {
    byte_source source;
    loan_record records[run_of_records];
};

std::size_t fill_from(void* context, unsigned char* buffer, std::size_t capacity) {
    const auto& text = *static_cast<const text_source*>(context);
    const std::size_t filled = text.fill(text.context, buffer, capacity);
    return filled <= capacity ? filled : capacity;  // a fill that claims more gave no more
}

// True when only white space is left: the text ended between records.
bool at_end(byte_source& source) {
    skip_space(source);
    return peek(source) == no_byte;
}

}  // namespace

read_outcome read_book(const text_source& text, const record_sink& sink) {
    const std::unique_ptr<book_reader> reader(new book_reader);  // not zeroed: every byte read is written first
    byte_source& source = reader->source;
    text_source from = text;
    start_byte_source(source, fill_from, &from);
    read_outcome outcome{read_end::text_ended, 0, 0};
    std::size_t held = 0;
    const auto hand_over = [&]() {
        const bool more = held == 0 || sink.take(sink.context, reader->records, held);
        outcome.records += held;
        held = 0;
        return more;
    };
    for (;;) {
        if (at_end(source)) break;
        const std::uint64_t record_start = bytes_consumed(source);
        loan_record& record = reader->records[held];
        if (!read_record(source, record)) {
            const bool text_ran_out = source.exhausted && source.position == source.length;
            outcome.end = text_ran_out ? read_end::unfinished : read_end::malformed;
            outcome.offset = record_start;
            hand_over();
            return outcome;
        }
        if (ends_run(record)) {
            outcome.end = read_end::terminated;
            break;
        }
        if (++held == run_of_records && !hand_over()) {
            outcome.end = read_end::stopped;
            break;
        }
    }
    hand_over();  // the last run: reading is over whatever the sink says
    outcome.offset = bytes_consumed(source);
    return outcome;
}

}  // namespace loan_balance
