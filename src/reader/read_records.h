// SPDX-License-Identifier: Apache-2.0
// A streaming reader of loan records with the rules of scanf's
// "%lld%lld%lld%lf" in the C locale, in bounded memory.
#ifndef LOAN_BALANCE_READER_READ_RECORDS_H
#define LOAN_BALANCE_READER_READ_RECORDS_H

#include <loan_balance.h>

#include <cstddef>
#include <cstdint>

#include "reader/byte_source.h"

namespace loan_balance {

// Each reads one item after optional white space. False on a matching or
// input failure; the value is then unspecified and the run must end.
bool read_integer_item(byte_source& source, std::int64_t& value);
bool read_real_item(byte_source& source, double& value);

// The reader's one entry for a stream of records: as many as the structural
// pass takes at once, straight into `records` (at most `room`, at least 1),
// or else one record, item by item. It stops after a record that ends the
// run or whose term exceeds `stop_after_years`, so such a record is the last
// one read. Returns how many were read: 0 when the input ended or held text
// that is not the next number before a whole record.
std::size_t read_records(byte_source& source, loan_record* records, std::size_t room, std::int64_t stop_after_years);

}  // namespace loan_balance

#endif
