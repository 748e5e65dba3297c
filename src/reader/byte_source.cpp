// SPDX-License-Identifier: Apache-2.0
#include "reader/byte_source.h"

namespace loan_balance {

void start_byte_source(byte_source& source, std::size_t (*fill)(void*, unsigned char*, std::size_t), void* context) {
    source.fill = fill;
    source.context = context;
    source.position = 0;
    source.length = 0;
    source.consumed_before = 0;
    source.exhausted = false;
    // Keeps the 0 after the held bytes for an empty buffer; length 0 makes the first peek or
    // consume refill.
    source.buffer[0] = 0;
}

bool refill(byte_source& source) {
    if (source.exhausted) return false;
    // Added before position resets, so bytes_consumed continues across buffers.
    source.consumed_before += source.length;
    source.position = 0;
    source.length = source.fill(source.context, source.buffer, byte_source::capacity);
    source.buffer[source.length] = 0;  // stops scans for white space at the end
    if (source.length == 0) source.exhausted = true;
    return source.length != 0;
}

const unsigned char* item_after_refill(byte_source& source, const unsigned char* at) {
    source.position = static_cast<std::size_t>(at - source.buffer);
    // Loops while each new buffer holds only white space, which is consumed.
    while (source.position == source.length && refill(source))
        source.position = static_cast<std::size_t>(skip_buffered_space(source.buffer) - source.buffer);
    const unsigned char* const item = source.buffer + source.position;
    // nullptr when fewer than item_window bytes follow the item; position already stands at it for
    // the byte-wise readers.
    return window_buffered(item, source.buffer + source.length) ? item : nullptr;
}

}  // namespace loan_balance
