// SPDX-License-Identifier: Apache-2.0
#include "write_results.h"

#include "descriptor_io.h"
#include "loan_balance.h"

namespace loan_balance {

// Writes every buffered byte to the buffer's descriptor, then empties the buffer even when the
// write fails.
bool flush_results(result_buffer& buffer) {
    const bool written = write_all(buffer.fd, buffer.data, buffer.size);
    buffer.size = 0;
    return written;
}

bool append_result_line(result_buffer& buffer, double balance) {
    // Flushes first when fewer than max_balance_text + 1 bytes remain: room for the longest
    // balance text and its newline.
    if (sizeof buffer.data - buffer.size < max_balance_text + 1 && !flush_results(buffer))
        return false;
    char* line = buffer.data + buffer.size;
    const std::size_t length = format_balance(balance, line);
    line[length] = '\n';
    buffer.size += length + 1;
    return true;
}

}  // namespace loan_balance
