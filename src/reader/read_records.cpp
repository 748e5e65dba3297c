// SPDX-License-Identifier: Apache-2.0
#include "reader/read_records.h"

#include <cstddef>

#include "platform/platform.h"
#include "reader/scan_buffered.h"
#include "reader/scan_bytewise.h"
#include "reader/scan_structural.h"

namespace loan_balance {
namespace {

static_assert(buffered_item_reach == item_window, "the buffered readers stay inside the window, which is no wider");

// A whole record from the buffer, or false (nothing consumed) when any of its
// items is not for the buffered readers.
bool read_record_in_buffer(byte_source& source, loan_record& record) {
    const unsigned char* at = source.buffer + source.position;
    const unsigned char* const end = source.buffer + source.length;
    if ((at = item_start_in_window(at, end)) == nullptr ||
        (at = read_integer_in_buffer(at, record.principal)) == nullptr ||
        (at = item_start_in_window(at, end)) == nullptr ||
        (at = read_integer_in_buffer(at, record.payment)) == nullptr ||
        (at = item_start_in_window(at, end)) == nullptr || (at = read_integer_in_buffer(at, record.years)) == nullptr ||
        (at = item_start_in_window(at, end)) == nullptr || (at = read_real_in_buffer(at, record.rate)) == nullptr)
        return false;
    source.position = static_cast<std::size_t>(at - source.buffer);
    return true;
}

// One item from the buffer when its window is there, else byte by byte from
// the item's start, which gives the same for anything the buffered reader
// leaves.
template <typename Value, const unsigned char* (*read_in_buffer)(const unsigned char*, Value&),
          bool (*read_bytewise)(byte_source&, Value&)>
bool read_item(byte_source& source, Value& value) {
    const unsigned char* item = next_item_in_window(source);
    const unsigned char* end = item != nullptr ? read_in_buffer(item, value) : nullptr;
    if (end == nullptr) return read_bytewise(source, value);
    source.position = static_cast<std::size_t>(end - source.buffer);
    return true;
}

}  // namespace

bool read_integer_item(byte_source& source, std::int64_t& value) {
    return read_item<std::int64_t, read_integer_in_buffer, read_integer_bytewise>(source, value);
}

bool read_real_item(byte_source& source, double& value) {
    return read_item<double, read_real_in_buffer, read_real_bytewise>(source, value);
}

namespace {

// The four items of a record, in order. False when any of them fails.
bool read_record(byte_source& source, loan_record& record) {
    if (read_record_in_buffer(source, record)) return true;
    return read_integer_item(source, record.principal) && read_integer_item(source, record.payment) &&
           read_integer_item(source, record.years) && read_real_item(source, record.rate);
}

}  // namespace

std::size_t read_records(byte_source& source, loan_record* records, std::size_t room, std::int64_t stop_after_years) {
    const std::size_t taken = read_records_structurally(source, records, room, stop_after_years);
    if (taken != 0) return taken;
    return read_record(source, records[0]) ? 1 : 0;
}

}  // namespace loan_balance
