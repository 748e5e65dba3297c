// SPDX-License-Identifier: Apache-2.0
// The reader against the C library's scanf on arbitrary text: same item, same
// value bit for bit, same stopping point, wherever the buffer boundaries fall.
// The first byte chooses how the text arrives: in two pieces split at that
// byte, byte by byte after it, or whole and padded with white space, which
// buffers enough ahead of the item for the reader's fast paths. The same text
// is also read as whole records, as the run loop reads them (through the
// structural pass where a window is buffered), against the byte-wise path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "reader_reference.h"

using namespace loan_balance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool whole = (data[0] & 2) != 0;
    const std::size_t split = whole ? SIZE_MAX : data[0];  // where the first buffer ends
    const bool byte_by_byte = !whole && (data[0] & 1) != 0;
    // scanf sees a string; the text ends where a NUL would end it.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    if (whole) text += std::string(64, ' ');

    const auto records = records_as_the_run_reads(text, split, byte_by_byte, 1 + data[0] % 4);
    const auto records_want = records_bytewise(text, split, byte_by_byte);
    bool same_records = records.size() == records_want.size();
    for (std::size_t i = 0; same_records && i < records.size(); ++i)
        same_records = same_record_read(records[i], records_want[i]);
    if (!same_records) {
        std::fprintf(stderr, "records differ from the byte-wise path's on \"%s\"\n", text.c_str());
        std::abort();
    }

    const item_result integer = reader_integer(text, split, byte_by_byte);
    const item_result integer_want = scanf_integer(text);
    if (integer.read != integer_want.read ||
        (integer.read && (integer.integer != integer_want.integer || integer.consumed != integer_want.consumed))) {
        std::fprintf(stderr, "integer item differs on \"%s\"\n", text.c_str());
        std::abort();
    }
    if (glibc_departs_from_standard(text)) return 0;
    const item_result real = reader_real(text, split, byte_by_byte);
    const item_result real_want = scanf_real(text);
    if (real.read != real_want.read || (real.read && real.consumed != real_want.consumed)) {
        std::fprintf(stderr, "real item or stopping point differs on \"%s\"\n", text.c_str());
        std::abort();
    }
    if (real.read && !same_real(real.real, real_want.real)) fail_with_bits(text.c_str(), real.real, real_want.real);
    return 0;
}
