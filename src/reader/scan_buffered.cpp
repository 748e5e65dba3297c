// SPDX-License-Identifier: Apache-2.0
#include "reader/scan_buffered.h"

#include <cstdint>

#include "text/characters.h"
#include "text/saturated_integer.h"

namespace loan_balance {

const unsigned char* read_signed_or_long_integer(const unsigned char* at, std::int64_t& value) {
    const bool negative = *at == '-';
    at += *at == '-' || *at == '+' ? 1 : 0;
    const digit_run run = read_digit_run(at, 0, 0);
    // No digits, or more than 19, is left to the byte-wise reader; 19 digits always fit a 64-bit
    // unsigned value.
    if (run.count == 0 || run.count > 19) return nullptr;
    value = saturated_integer(run.value, negative);
    return run.end;
}

// Up to 19 digits with an optional point and an exponent of up to four
// digits, unsigned.
const unsigned char* read_long_real(const unsigned char* at, double& value) {
    // Hexadecimal is left to the byte-wise reader; the | 0x20 matches both 'x' and 'X'.
    if (at[0] == '0' && (at[1] | 0x20) == 'x') return nullptr;  // hexadecimal
    digit_run run = read_digit_run(at, 0, 0);
    int fraction_digits = 0;
    if (*run.end == '.') {
        const int before = run.count;
        // The fraction continues the same run, so for "12.345" the value is 12345, count 5 and
        // fraction_digits 3.
        run = read_digit_run(run.end + 1, run.value, run.count);
        fraction_digits = run.count - before;
    }
    if (run.count == 0 || run.count > 19) return nullptr;
    at = run.end;
    int exponent = 0;
    if ((*at | 0x20) == 'e') {
        const unsigned char* digit = at + 1;
        const bool negative_exponent = *digit == '-';
        digit += *digit == '-' || *digit == '+' ? 1 : 0;
        int count = 0;
        for (; count < 5 && is_digit(digit[count]); ++count) exponent = exponent * 10 + (digit[count] - '0');
        // A fifth digit is read only to tell a four-digit exponent from a longer one, which the
        // byte-wise reader takes.
        if (count == 0 || count == 5) return nullptr;  // no exponent, or a long one
        exponent = negative_exponent ? -exponent : exponent;
        at = digit + count;
    }
    // For "1.5e2": 15 with exponent 2 - 1 = 1; a value try_decimal_to_double does not give goes
    // byte-wise.
    if (!try_decimal_to_double(run.value, exponent - fraction_digits, value)) return nullptr;
    return at;
}

const unsigned char* read_signed_real(const unsigned char* at, double& value) {
    // at + 1 skips the sign, which read_real_in_buffer has checked.
    const unsigned char* end = read_unsigned_real_in_buffer(at + 1, value);
    if (*at == '-') value = -value;
    return end;
}

}  // namespace loan_balance
