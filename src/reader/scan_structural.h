// SPDX-License-Identifier: Apache-2.0
// Whole records read from a window of buffered input at once. The buffered
// bytes are classified into white-space bits a chunk at a time; every item's
// start and end follow from those bits, so the four items of a record are
// parsed side by side instead of each waiting to learn where the one before
// it ended.
// Records in any other form, and windows that are not wholly buffered, are
// left to the item-by-item readers, which give the same result.
#ifndef LOAN_BALANCE_READER_SCAN_STRUCTURAL_H
#define LOAN_BALANCE_READER_SCAN_STRUCTURAL_H

#include <loan_balance.h>

#include <cstddef>
#include <cstdint>

#include "reader/byte_source.h"

namespace loan_balance {

// Reads records into `records`, at most `room`, while each one's items are
// all in the window and in the form books use: integers of 1 to 8 digits and
// short rates (short_rate.h: up to 8 digits, or 7 around one point),
// unsigned, each followed by white space. Stops after a record that ends the run or whose term exceeds
// `stop_after_years`, so such a record is always the last one read. Returns
// how many were read; 0 leaves the source as it was.
std::size_t read_records_structurally(byte_source& source, loan_record* records, std::size_t room,
                                      std::int64_t stop_after_years);

}  // namespace loan_balance

#endif
