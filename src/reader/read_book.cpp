// SPDX-License-Identifier: Apache-2.0
// read_book: the program's reader for callers that hold their own text, with
// where a record that cannot be read begins.
#include <loan_balance.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/balance.h"
#include "reader/byte_source.h"
#include "reader/read_records.h"

namespace loan_balance {
namespace {

// The input buffer and a run of records, on the heap: together they are far
// more than a caller's thread may have on its stack.
struct book_reader {
    byte_source source;
    loan_record records[records_per_batch];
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

// The caller computes every record, however long its term: none needs to
// end a read early, as the program's run loop does to compute it alone.
constexpr std::int64_t no_term_ends_a_read = std::numeric_limits<std::int64_t>::max();

}  // namespace

read_outcome read_book(const text_source& text, const record_sink& sink) {
    return read_book(text, sink, std::numeric_limits<std::uint64_t>::max());
}

read_outcome read_book(const text_source& text, const record_sink& sink, std::uint64_t most_records) {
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
        const std::uint64_t allowed = most_records - outcome.records - held;
        if (allowed == 0) {  // before looking further: the rest of the text is not touched
            outcome.end = read_end::stopped;
            break;
        }
        if (at_end(source)) break;
        const std::uint64_t record_start = bytes_consumed(source);
        // As many whole records as the structural pass takes at once, else one.
        const std::size_t room =
            allowed < records_per_batch - held ? static_cast<std::size_t>(allowed) : records_per_batch - held;
        const std::size_t read = read_records(source, reader->records + held, room, no_term_ends_a_read);
        if (read == 0) {
            const bool text_ran_out = source.exhausted && source.position == source.length;
            outcome.end = text_ran_out ? read_end::unfinished : read_end::malformed;
            outcome.offset = record_start;
            hand_over();
            return outcome;
        }
        held += read;
        if (ends_run(reader->records[held - 1])) {  // only ever the last one read
            --held;
            outcome.end = read_end::terminated;
            break;
        }
        if (held == records_per_batch && !hand_over()) {
            outcome.end = read_end::stopped;
            break;
        }
    }
    hand_over();  // the last run: reading is over whatever the sink says
    outcome.offset = bytes_consumed(source);
    return outcome;
}

}  // namespace loan_balance
