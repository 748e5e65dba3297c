// SPDX-License-Identifier: Apache-2.0
#include "reader/scan_structural.h"

#include <algorithm>

#include "core/balance.h"
#include "platform/platform.h"
#include "reader/byte_classes.h"
#include "text/eight_digits.h"
#include "text/short_rate.h"

namespace loan_balance {
namespace {

// A token starts before the window's last byte and its load reads a word,
// within the held bytes and the padding after them.
static_assert(sizeof(std::uint64_t) <= byte_source::overreach, "token loads stay inside the buffer");
static_assert(classified_bytes <= byte_source::capacity);
// The block that holds the last byte held ends up to 63 bytes past it.
static_assert(classified_bytes - 1 <= byte_source::overreach, "classified blocks stay inside the buffer");

// Two records of a book fit in a window; taking no more than two from each
// makes the loop's trip count one the branch predictor learns.
constexpr int records_per_window = 2;

// The lowest set bit's index, cleared; bits is not 0.
LOAN_BALANCE_ALWAYS_INLINE int take_lowest_bit(std::uint64_t& bits) {
    const int index = lowest_set_bit(bits);
    bits &= bits - 1;
    return index;
}

LOAN_BALANCE_ALWAYS_INLINE bool has_four_bits(std::uint64_t bits) {
    bits &= bits - 1;
    bits &= bits - 1;
    bits &= bits - 1;
    return bits != 0;
}

// Bits 0 to count - 1, for count below 64.
LOAN_BALANCE_ALWAYS_INLINE std::uint64_t bits_below(int count) { return (std::uint64_t{1} << count) - 1; }

// Where each token of a window starts, where it ends (the white space after
// it), and which of its bytes are not digits; one bit per byte. A token may
// start at the window's first byte: an item starts where the last one
// stopped, even inside what white space alone would call one token.
struct token_bits {
    std::uint64_t starts;
    std::uint64_t ends;
    std::uint64_t strays;
};

LOAN_BALANCE_ALWAYS_INLINE token_bits tokens_of(byte_classes classes) {
    const std::uint64_t token = ~classes.white_space;
    return {token & ~(token << 1), classes.white_space & (token << 1), token & ~classes.digits};
}

// The next record's four items from the window's bits, or false when they
// are not three tokens of 1 to 8 digits and a rate of up to 8 digits with at
// most one point (the record is then left unread). The items' digits are
// merged two words at a time: the amounts, then the term and the rate.
LOAN_BALANCE_ALWAYS_INLINE bool read_record_from_bits(const unsigned char* window, token_bits& bits,
                                                      loan_record& record, int& end) {
    const int start0 = take_lowest_bit(bits.starts);
    const int start1 = take_lowest_bit(bits.starts);
    const int start2 = take_lowest_bit(bits.starts);
    const int start3 = take_lowest_bit(bits.starts);
    const int stop0 = take_lowest_bit(bits.ends);
    const int stop1 = take_lowest_bit(bits.ends);
    const int stop2 = take_lowest_bit(bits.ends);
    const int stop3 = take_lowest_bit(bits.ends);
    end = stop3;
    const std::uint64_t strays = bits.strays & bits_below(end);
    bits.strays ^= strays;
    const auto longest_less_one =
        static_cast<unsigned>((stop0 - start0 - 1) | (stop1 - start1 - 1) | (stop2 - start2 - 1));
    if (longest_less_one >= 8) return false;
    const two_values amounts = values_of_two(top_aligned_digits(load_eight(window + start0), stop0 - start0),
                                             top_aligned_digits(load_eight(window + start1), stop1 - start1));
    record.principal = static_cast<std::int64_t>(amounts.first);
    record.payment = static_cast<std::int64_t>(amounts.second);
    // The rate: a short rate, its digits with at most one point among them.
    const int rate_length = stop3 - start3;
    int point = rate_length;
    if (strays != 0) {
        point = lowest_set_bit(strays) - start3;
        if ((strays & (strays - 1)) != 0 || point < 0 || window[start3 + point] != '.' || rate_length < 2) return false;
    }
    if (rate_length > short_rate_length) return false;
    const short_rate_digits rate = digits_of_short_rate(load_eight(window + start3), rate_length, point);
    const two_values term_and_rate =
        values_of_two(top_aligned_digits(load_eight(window + start2), stop2 - start2), rate.digits);
    record.years = static_cast<std::int64_t>(term_and_rate.first);
    record.rate = short_rate_value(term_and_rate.second, rate.fraction_digits);
    return true;
}

// The classes of a run of 64-byte blocks, aligned to the buffer, and of the
// block after them. Classifying blocks at fixed places keeps it off the
// chain from one window to the next: a window's bits are two words joined,
// not 64 bytes loaded and compared after the last record's end is known.
constexpr std::size_t chunk_blocks = 64;

struct chunk_classes {
    std::uint64_t white_space[chunk_blocks + 1];
    std::uint64_t digits[chunk_blocks + 1];
};

LOAN_BALANCE_ALWAYS_INLINE void set_block(chunk_classes& chunk, std::size_t block, byte_classes classes) {
    chunk.white_space[block] = classes.white_space;
    chunk.digits[block] = classes.digits;
}

// Classifies `count` blocks from `first` (1 to chunk_blocks + 1); the entry
// after them is 0, read but shifted out by a window that starts on a block.
// Not inlined: it runs once a chunk, in the widest compares present. Each
// version has its own loop: GCC inlines an AVX2 function only into one
// compiled for AVX2, never into a shared template.
template <byte_classes (*classify)(const unsigned char*)>
LOAN_BALANCE_ALWAYS_INLINE void classify_blocks(const unsigned char* first, std::size_t count, chunk_classes& chunk) {
    for (std::size_t block = 0; block < count; ++block)
        set_block(chunk, block, classify(first + block * classified_bytes));
    if (count <= chunk_blocks) set_block(chunk, count, {0, 0});
}

#if defined(LOAN_BALANCE_LEVELS_AT_RUN_TIME)
// clang counts a version that only the dispatcher calls as unused.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
[[gnu::target("avx2")]] void classify_chunk(const unsigned char* first, std::size_t count, chunk_classes& chunk) {
    classify_blocks<classify_bytes_avx2>(first, count, chunk);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
[[gnu::target("default")]] void classify_chunk(const unsigned char* first, std::size_t count, chunk_classes& chunk) {
    classify_blocks<classify_bytes>(first, count, chunk);
}
#elif defined(LOAN_BALANCE_AVX2_CLASSIFY)  // a build for AVX2's level or wider
void classify_chunk(const unsigned char* first, std::size_t count, chunk_classes& chunk) {
    classify_blocks<classify_bytes_avx2>(first, count, chunk);
}
#else
void classify_chunk(const unsigned char* first, std::size_t count, chunk_classes& chunk) {
    classify_blocks<classify_bytes>(first, count, chunk);
}
#endif

// Bits `shift` to `shift` + 63 of high:low, for shift below 64.
LOAN_BALANCE_ALWAYS_INLINE std::uint64_t join_bits(std::uint64_t low, std::uint64_t high, std::size_t shift) {
    return (low >> shift) | ((high << 1) << (63 - shift));  // two shifts: a shift by 64 is undefined
}

// The classes of the 64 bytes from `offset`, counted from the chunk's first block.
LOAN_BALANCE_ALWAYS_INLINE byte_classes classes_at(const chunk_classes& chunk, std::size_t offset) {
    const std::size_t block = offset / classified_bytes;
    const std::size_t shift = offset % classified_bytes;
    return {join_bits(chunk.white_space[block], chunk.white_space[block + 1], shift),
            join_bits(chunk.digits[block], chunk.digits[block + 1], shift)};
}

LOAN_BALANCE_BIT_INSTRUCTIONS
std::size_t read_windows(byte_source& source, loan_record* records, std::size_t room, std::int64_t stop_after_years) {
    std::size_t count = 0;
    std::size_t position = source.position;
    // A window starts no later than 64 bytes before the held bytes end.
    while (count < room && source.length - position >= classified_bytes) {
        const std::size_t first_block = position / classified_bytes;
        const std::size_t chunk_start = first_block * classified_bytes;
        const std::size_t last_window = source.length - classified_bytes;
        // The blocks that windows starting in this chunk reach; none past the held bytes.
        const std::size_t blocks = std::min(chunk_blocks + 1, (source.length - 1) / classified_bytes - first_block + 1);
        chunk_classes chunk;
        classify_chunk(source.buffer + chunk_start, blocks, chunk);
        const std::size_t chunk_end = std::min(chunk_start + chunk_blocks * classified_bytes, last_window + 1);
        while (count < room && position < chunk_end) {
            const unsigned char* const window = source.buffer + position;
            token_bits bits = tokens_of(classes_at(chunk, position - chunk_start));
            int consumed = 0;
            // While a record's every item ends inside the window; a record longer
            // than the window goes to the item-by-item readers.
            for (int taken = 0; taken < records_per_window && has_four_bits(bits.ends) && count < room; ++taken) {
                loan_record& record = records[count];
                int end = 0;
                if (!read_record_from_bits(window, bits, record, end)) {
                    source.position = position + static_cast<std::size_t>(consumed);
                    return count;
                }
                ++count;
                consumed = end;
                if (record.years > stop_after_years || ends_run(record)) {
                    source.position = position + static_cast<std::size_t>(consumed);
                    return count;
                }
            }
            if (consumed == 0) {
                source.position = position;
                return count;
            }
            position += static_cast<std::size_t>(consumed);
        }
    }
    source.position = position;
    return count;
}

}  // namespace

std::size_t read_records_structurally(byte_source& source, loan_record* records, std::size_t room,
                                      std::int64_t stop_after_years) {
    return read_windows(source, records, room, stop_after_years);
}

}  // namespace loan_balance
