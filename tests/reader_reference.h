// SPDX-License-Identifier: Apache-2.0
// The reader and the C library's scanf side by side on one text, for the
// differential tests and the fuzzer.
#ifndef LOAN_BALANCE_READER_REFERENCE_H
#define LOAN_BALANCE_READER_REFERENCE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/read_records.h"
#include "reader/scan_bytewise.h"
#include "reader/scan_structural.h"

namespace loan_balance {

struct item_result {
    bool read;
    double real;
    std::int64_t integer;
    std::uint64_t consumed;  // the stopping point; meaningful when read
};

// Hands out a text in two pieces, split at `split`, then one byte per fill when
// `byte_by_byte` is set, so that every buffer boundary falls inside an item.
struct split_text {
    std::string_view text;
    std::size_t split;
    bool byte_by_byte;
    std::size_t offset;
};

inline std::size_t fill_from_split_text(void* context, unsigned char* buffer, std::size_t capacity) {
    auto& source = *static_cast<split_text*>(context);
    std::size_t want = source.text.size() - source.offset;
    if (source.offset < source.split)
        want = std::min(want, source.split - source.offset);
    else if (source.byte_by_byte)
        want = std::min<std::size_t>(want, 1);
    want = std::min(want, capacity);
    std::memcpy(buffer, source.text.data() + source.offset, want);
    source.offset += want;
    return want;
}

// One source for every read: a new one per read would clear its whole
// buffer each time, which under Wine costs far more than the read itself.
inline byte_source& reused_source() {
    thread_local const auto source = std::make_unique<byte_source>();
    return *source;
}

template <typename Read>
item_result read_with_reader(std::string_view text, std::size_t split, bool byte_by_byte, Read read) {
    split_text pieces{text, split, byte_by_byte, 0};
    byte_source* const source = &reused_source();
    start_byte_source(*source, fill_from_split_text, &pieces);
    item_result result{};
    result.read = read(*source, result);
    result.consumed = bytes_consumed(*source);
    return result;
}

inline item_result reader_real(std::string_view text, std::size_t split = SIZE_MAX, bool byte_by_byte = false) {
    return read_with_reader(text, split, byte_by_byte,
                            [](byte_source& s, item_result& r) { return read_real_item(s, r.real); });
}

inline item_result reader_integer(std::string_view text, std::size_t split = SIZE_MAX, bool byte_by_byte = false) {
    return read_with_reader(text, split, byte_by_byte,
                            [](byte_source& s, item_result& r) { return read_integer_item(s, r.integer); });
}

inline item_result scanf_real(const std::string& text) {
    item_result result{};
    int consumed = 0;
    result.read = std::sscanf(text.c_str(), "%lf%n", &result.real, &consumed) == 1;
    result.consumed = static_cast<std::uint64_t>(consumed);
#ifndef __GLIBC__
    // MinGW's scanf misrounds long decimals; its strtod, like every current
    // C library's, rounds correctly. The item and where it ends are scanf's.
    if (result.read) result.real = std::strtod(text.substr(0, static_cast<std::size_t>(consumed)).c_str(), nullptr);
#endif
    return result;
}

inline item_result scanf_integer(const std::string& text) {
    item_result result{};
    long long value = 0;
    int consumed = 0;
    result.read = std::sscanf(text.c_str(), "%lld%n", &value, &consumed) == 1;
    result.integer = value;
    result.consumed = static_cast<std::uint64_t>(consumed);
    return result;
}

// Where this glibc departs from the C standard's rule that the item read is
// the longest prefix of a valid number, and fails when that prefix is not
// itself valid. Texts that reach one of these are checked against the
// standard instead of against scanf:
//   - an exponent letter with no digit after it: glibc reads "1e", "1e+",
//     "0x1p" as the number before the letter;
//   - "0x." with no hex digit: glibc reads it as 0 (MinGW reads any "0x"
//     with no hex digit, "0xp1" too, as 0);
//   - "nan(chars)": glibc stops after "nan" and leaves "(chars)" unread.
inline bool glibc_departs_from_standard(std::string_view text) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto lower_at = [&](std::size_t k) {
        const char c = at(k);
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    if (lower_at(i) == 'n' && lower_at(i + 1) == 'a' && lower_at(i + 2) == 'n' && at(i + 3) == '(') return true;
    const bool hex = at(i) == '0' && lower_at(i + 1) == 'x';
    if (hex) i += 2;
    const auto is_mantissa_digit = [&](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    std::size_t digits = 0;
    bool point = false;
    for (;; ++i) {
        if (is_mantissa_digit(at(i)))
            ++digits;
        else if (at(i) == '.' && !point)
            point = true;
        else
            break;
    }
#ifdef __GLIBC__
    if (digits == 0) return hex && point;
#else
    if (digits == 0) return hex;
#endif
    if (lower_at(i) != (hex ? 'p' : 'e')) return false;
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    return !(at(i) >= '0' && at(i) <= '9');
}

// Records read one after another until one fails: each record with where
// the source stood after it.
struct record_read {
    loan_record record;
    std::uint64_t consumed;
};

// Records inside one batch of the structural pass: where the source stood
// after them is not seen, only after the batch's last.
inline constexpr std::uint64_t inside_batch = UINT64_MAX;

// As the run loop reads, through the reader's one entry: whole records from
// the structural pass while it takes them (`batch` at most at a time), else
// one record item by item.
inline std::vector<record_read> records_as_the_run_reads(std::string_view text, std::size_t split, bool byte_by_byte,
                                                         std::size_t batch = 4) {
    split_text pieces{text, split, byte_by_byte, 0};
    byte_source* const source = &reused_source();
    start_byte_source(*source, fill_from_split_text, &pieces);
    std::vector<record_read> reads;
    std::vector<loan_record> taken(batch);
    for (;;) {
        const std::size_t count = read_records(*source, taken.data(), batch, INT64_MAX);
        if (count == 0) return reads;
        for (std::size_t i = 0; i < count; ++i)
            reads.push_back({taken[i], i + 1 == count ? bytes_consumed(*source) : inside_batch});
    }
}

// Item by item, byte by byte: the reference path for the faster ones.
inline std::vector<record_read> records_bytewise(std::string_view text, std::size_t split, bool byte_by_byte) {
    split_text pieces{text, split, byte_by_byte, 0};
    byte_source* const source = &reused_source();
    start_byte_source(*source, fill_from_split_text, &pieces);
    std::vector<record_read> reads;
    for (;;) {
        loan_record record{};
        if (!read_integer_bytewise(*source, record.principal) || !read_integer_bytewise(*source, record.payment) ||
            !read_integer_bytewise(*source, record.years) || !read_real_bytewise(*source, record.rate))
            return reads;
        reads.push_back({record, bytes_consumed(*source)});
    }
}

// Same value: equal bits, or both NaN with the same sign (payloads carry no meaning here).
inline bool same_real(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Same record, bit for bit, and the same stopping point where both are seen.
inline bool same_record_read(const record_read& got, const record_read& want) {
    const loan_record& a = got.record;
    const loan_record& b = want.record;
    return a.principal == b.principal && a.payment == b.payment && a.years == b.years && same_real(a.rate, b.rate) &&
           (got.consumed == inside_batch || got.consumed == want.consumed);
}

}  // namespace loan_balance

#endif
