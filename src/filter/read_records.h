// SPDX-License-Identifier: Apache-2.0
// A streaming reader of loan records with the rules of scanf's
// "%lld%lld%lld%lf" in the C locale, in bounded memory.
#ifndef LOAN_BALANCE_READ_RECORDS_H
#define LOAN_BALANCE_READ_RECORDS_H

#include <cstddef>
#include <cstdint>

#include <loan_balance.h>

namespace loan_balance {

// Where the bytes come from. fill writes up to capacity bytes and returns
// how many; 0 means the input ended or failed and will not be asked again.
struct byte_source {
    std::size_t (*fill)(void* context, unsigned char* buffer, std::size_t capacity);
    void* context;
    std::size_t position;         // next unread byte in buffer
    std::size_t length;           // bytes held in buffer
    std::uint64_t consumed_before;  // bytes that came before this buffer
    bool exhausted;
    static constexpr std::size_t capacity = 1 << 16;
    unsigned char buffer[capacity + 1];  // the byte after the last held is always 0
};

void start_byte_source(byte_source& source,
                       std::size_t (*fill)(void*, unsigned char*, std::size_t), void* context);

// Bytes consumed so far: where the next item starts.
inline std::uint64_t bytes_consumed(const byte_source& source) {
    return source.consumed_before + source.position;
}

// Each reads one item after optional white space. False on a matching or
// input failure; the value is then unspecified and the run must end.
bool read_integer_item(byte_source& source, std::int64_t& value);
bool read_real_item(byte_source& source, double& value);

// The four items of a record, in order. False when any of them fails.
bool read_record(byte_source& source, loan_record& record);

}  // namespace loan_balance

#endif
