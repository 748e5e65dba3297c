// SPDX-License-Identifier: Apache-2.0
// The long-term engine against the month loop written out, on terms short
// enough to step, with shapes that reach its jumps and level walks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/balance.h"
#include "core/long_terms.h"
#include "core/settling.h"
#include "fuzz_check.h"
#include "plain_stepping.h"

using namespace loan_balance;

namespace {

struct fuzz_bytes {
    const std::uint8_t* data;
    std::size_t size;
};

std::uint64_t take(fuzz_bytes& bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | (bytes.size > 0 ? *bytes.data : 0);
        if (bytes.size > 0) ++bytes.data, --bytes.size;
    }
    return value;
}

double signed_small(std::uint64_t raw, int bits) {
    return static_cast<double>(static_cast<std::int64_t>(raw & ((std::uint64_t{1} << bits) - 1)) -
                               (std::int64_t{1} << (bits - 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_bytes bytes{data, size};
    const std::uint64_t shape = take(bytes, 1);
    const std::uint64_t raw_factor = take(bytes, 8);
    const std::uint64_t raw_balance = take(bytes, 8);
    const std::uint64_t raw_payment = take(bytes, 8);
    auto months = static_cast<month_count>(take(bytes, 2) * 2 + take(bytes, 1));

    double factor = std::bit_cast<double>(raw_factor);
    switch (shape & 3) {
        case 0: factor = 1.0 + signed_small(raw_factor, 12) * 0x1p-52; break;  // ulps from 1
        case 1: factor = monthly_factor(signed_small(raw_factor, 16) / 64.0); break;
        case 2: factor = monthly_factor(std::bit_cast<double>(raw_factor)); break;
        default: break;
    }
    double balance = std::bit_cast<double>(raw_balance);
    if (shape & 4) balance = static_cast<double>(static_cast<std::int64_t>(raw_balance));
    if (shape & 8) balance = signed_small(raw_balance, 24);
    double payment = static_cast<double>(static_cast<std::int64_t>(raw_payment));
    if (shape & 16) payment = signed_small(raw_payment, 8);
    if (shape & 32) payment = std::ldexp(1.0, static_cast<int>(raw_payment % 64));
    if (shape & 64) {
        // Where whole levels are walked: 1 -+ k 2^-53 with k from 2^20 to 2^37
        // (even above 1, where the factor's ulps are two units), and terms of
        // up to a million months, many levels of one to thousands of months.
        const int bits = 20 + static_cast<int>(raw_factor % 17);
        const std::uint64_t spread = (raw_factor >> 8) & ((std::uint64_t{1} << bits) - 1);
        const double units = std::ldexp(1.0, bits) + static_cast<double>(spread);
        factor = (raw_factor & 128) != 0 ? 1.0 + std::ldexp(std::floor(units / 2), -52) : 1.0 - std::ldexp(units, -53);
        months = months * 8 + take(bytes, 1) % 8;
    }
    if (shape & 128) {
        // A payment of an odd number of half units of the balance's binade:
        // each difference rounds to an even significand.
        int exponent = 0;
        std::frexp(balance, &exponent);
        if (std::isfinite(balance) && exponent > 53 && exponent <= 104)  // payments stay below 2^63
            payment = std::ldexp(static_cast<double>(2 * (raw_payment % 4096) + 1), exponent - 54);
    }

    const std::uint64_t modes = take(bytes, 1);
    if (modes & 2) {
        // A balance at the bottom or the top of its binade, with a payment
        // within a few units of its interest: steps of zero, or nearly, whose
        // products round on the grid of the binade beside it.
        const double significand = (raw_balance & 64) != 0 ? 1.0 : 2.0 - 0x1p-52;
        balance = std::ldexp(significand, static_cast<int>(raw_balance % 64));
        if (raw_balance & 128) balance = -balance;
        const double interest = std::nearbyint(balance * (factor - 1.0)) + signed_small(raw_payment, 3);
        if (std::fabs(interest) < 0x1p62) payment = interest;
    }
    if (modes & 1) {
        // Growths beyond their equilibrium from near the top of the range,
        // by 1 + k 2^-53 with k from 2^43 to 2^45 (even), with terms either
        // side of the months they surely take to overflow: few enough to step.
        const std::int64_t units =
            (std::int64_t{1} << (43 + raw_factor % 3)) + 2 * static_cast<std::int64_t>((raw_factor >> 8) % 1024);
        factor = 1.0 + std::ldexp(static_cast<double>(units), -53);
        balance = std::ldexp(1.0 + static_cast<double>(raw_balance % 1024) / 1024,
                             990 + static_cast<int>((raw_balance >> 10) % 34));
        if ((raw_balance >> 20) & 1) balance = -balance;
        months = std::max(months_to_overflow(balance, payment, units) + months % 64 - 32, month_count{0});
    }

    const double want = plainly_stepped(balance, factor, payment, months);
    const double got = step_months_fast(balance, factor, payment, months);
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want))
        fail_with_bits("fast engine", got, want);
    return 0;
}
