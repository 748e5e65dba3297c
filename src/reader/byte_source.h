// SPDX-License-Identifier: Apache-2.0
// The input buffer: bytes from a fill function, looked at one by one or, when
// enough are buffered past an item's start, straight from memory.
#ifndef LOAN_BALANCE_READER_BYTE_SOURCE_H
#define LOAN_BALANCE_READER_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "text/characters.h"

namespace loan_balance {

// Where the bytes come from. fill writes up to capacity bytes and returns
// how many; 0 means the input ended or failed and will not be asked again.
struct byte_source {
    std::size_t (*fill)(void* context, unsigned char* buffer, std::size_t capacity);
    void* context;
    std::size_t position;           // next unread byte in buffer
    std::size_t length;             // bytes held in buffer
    std::uint64_t consumed_before;  // bytes that came before this buffer
    bool exhausted;
    // A read from a file or a full pipe brings more than a block of the
    // run loop's records (4096 of some 21 bytes each), so that blocks, and
    // the lanes' windows, fill; twice this measured no faster.
    static constexpr std::size_t capacity = 1 << 17;
    // Loads of a word or a vector may reach this far past the bytes held.
    static constexpr std::size_t overreach = 64;
    // The byte after the last held is always 0; the rest of the padding is
    // read, never trusted.
    alignas(64) unsigned char buffer[capacity + overreach];
};

void start_byte_source(byte_source& source, std::size_t (*fill)(void*, unsigned char*, std::size_t), void* context);

// Bytes consumed so far: where the next item starts.
inline std::uint64_t bytes_consumed(const byte_source& source) { return source.consumed_before + source.position; }

// Moves to the next buffer of input. False at the end of input.
bool refill(byte_source& source);

constexpr int no_byte = -1;

// The next byte without consuming it, or no_byte at the end of input.
inline int peek(byte_source& source) {
    if (source.position == source.length && !refill(source)) return no_byte;
    return source.buffer[source.position];
}

inline void advance(byte_source& source) { ++source.position; }

// Consumes bytes while `accept` holds for them, a buffer at a time: the hot
// loops of the reader see a plain pointer and refill only at a buffer's end.
template <typename Accept>
void consume_while(byte_source& source, Accept accept) {
    for (;;) {
        const unsigned char* at = source.buffer + source.position;
        const unsigned char* const end = source.buffer + source.length;
        while (at != end && accept(*at)) ++at;
        source.position = static_cast<std::size_t>(at - source.buffer);
        if (at != end || !refill(source)) return;
    }
}

inline void skip_space(byte_source& source) {
    consume_while(source, [](unsigned char c) { return is_space(c); });
}

// Items are read straight from the buffer only when the buffer holds every
// byte the buffered readers may look at from the item's first byte on: their
// reach (buffered_item_reach in scan_buffered.h: a sign, 19 digits, a point
// and a load of eight bytes), which read_records.cpp asserts is no more.
inline constexpr std::size_t item_window = 29;

// White space from `at` on, within the buffer: the 0 after the buffered
// bytes stops the scan.
inline const unsigned char* skip_buffered_space(const unsigned char* at) {
    while (is_space(*at)) ++at;
    return at;
}

inline bool window_buffered(const unsigned char* at, const unsigned char* end) {
    return end - at >= static_cast<std::ptrdiff_t>(item_window);
}

// The next item's first byte after `at` when its window is buffered before
// `end`; else nullptr.
inline const unsigned char* item_start_in_window(const unsigned char* at, const unsigned char* end) {
    at = skip_buffered_space(at);
    return window_buffered(at, end) ? at : nullptr;
}

// When the buffer runs out in white space: the byte-wise path would refill
// it now, so the item can as well be looked for in the new bytes.
const unsigned char* item_after_refill(byte_source& source, const unsigned char* at);

// The same from the source's position, refilling as the byte-wise path
// would; nullptr when the window is not buffered.
inline const unsigned char* next_item_in_window(byte_source& source) {
    const unsigned char* const at = skip_buffered_space(source.buffer + source.position);
    if (window_buffered(at, source.buffer + source.length)) return at;
    return item_after_refill(source, at);
}

}  // namespace loan_balance

#endif
