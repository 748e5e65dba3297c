// SPDX-License-Identifier: Apache-2.0
// One item of "%lld" or "%lf" read byte by byte, with scanf's rules, however
// long it is and wherever buffer boundaries fall.
#ifndef LOAN_BALANCE_READER_SCAN_BYTEWISE_H
#define LOAN_BALANCE_READER_SCAN_BYTEWISE_H

#include <cstdint>

#include "platform/platform.h"
#include "reader/byte_source.h"

namespace loan_balance {

// Each skips white space and reads one item. False on a matching or input
// failure; the value is then unspecified.
LOAN_BALANCE_NOINLINE bool read_integer_bytewise(byte_source& source, std::int64_t& value);
LOAN_BALANCE_NOINLINE bool read_real_bytewise(byte_source& source, double& value);

}  // namespace loan_balance

#endif
