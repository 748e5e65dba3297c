// SPDX-License-Identifier: Apache-2.0
#include "filter/result_buffer.h"

#include "filter/descriptor_io.h"
#include "filter/stage_clock.h"
#include "text/format_balance.h"

namespace loan_balance {

// The size is reset even when the write fails, so the buffered lines are dropped, not kept for a
// retry.
bool flush_results(result_buffer& buffer) {
    const stage_scope writing(stage::output);
    const bool written = write_all(buffer.fd, buffer.data, buffer.size);
    buffer.size = 0;
    return written;
}

bool append_result_lines(result_buffer& buffer, const double* balances, std::size_t count) {
    // Free space is compared with count lines of the longest kind, so the flush comes before the
    // lines could overflow.
    if (sizeof buffer.data - buffer.size < count * balance_line_room && !flush_results(buffer)) return false;
    buffer.size += format_balance_lines(balances, count, buffer.data + buffer.size);
    return true;
}

}  // namespace loan_balance
