// SPDX-License-Identifier: Apache-2.0
// Verifies the overflow bound against the floating-point unit: steps growths
// by 1 + units * 2^-53 month by month until they overflow, and checks at
// points along the way (every month near the start, then sparser) that the
// months months_to_overflow allows from there never fall short of the months
// the balance really took. Growths without payment, with payments of both
// signs, from both sides of the equilibrium, in the band where a level holds
// about a month (units near 2^27) and outside it. Reports how close the
// bound comes from the first point where it applies.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/settling.h"

using namespace loan_balance;

namespace {

struct growth {
    const char* kind;
    double balance;
    double payment;
    std::int64_t units;
};

double factor_of(const growth& g) { return 1.0 + std::ldexp(static_cast<double>(g.units), -53); }

struct overflow {
    std::uint64_t months;
    double infinity;  // the sign it overflowed to
};

overflow stepped_to_infinity(const growth& g) {
    const double factor = factor_of(g);
    double b = g.balance;
    std::uint64_t months = 0;
    while (std::isfinite(b)) {
        b = b * factor;
        b = b - g.payment;
        ++months;
    }
    return {months, b};
}

bool checked_along_the_way(const growth& g) {
    const overflow stepped = stepped_to_infinity(g);
    const double factor = factor_of(g);
    double b = g.balance;
    std::uint64_t next_check = 0;
    double first_ratio = 0;
    std::uint64_t first_at = 0;
    bool right = true;
    for (std::uint64_t month = 0; std::isfinite(b); ++month) {
        if (month == next_check) {
            next_check = month < 4096 ? month + 1 : month + month / 64;
            const month_count bound = months_to_overflow(b, g.payment, g.units);
            if (bound > 0) {
                const auto left = static_cast<double>(stepped.months - month);
                if (static_cast<double>(bound) < left || overflowed_balance(b) != stepped.infinity) {
                    std::printf("  %s: from month %" PRIu64 " (%a) the bound allows %.6g months, it takes %.6g\n",
                                g.kind, month, b, static_cast<double>(bound), left);
                    right = false;
                }
                if (first_ratio == 0) {
                    first_ratio = static_cast<double>(bound) / left;
                    first_at = month;
                }
            }
        }
        b = b * factor;
        b = b - g.payment;
    }
    std::printf("%-58s %4s after %11.4g months; bound from month %-10" PRIu64 " %+6.2f%%: %s\n", g.kind,
                stepped.infinity < 0 ? "-inf" : "inf", static_cast<double>(stepped.months), first_at,
                (first_ratio - 1) * 100, right && first_ratio >= 1 ? "ok" : "WRONG");
    return right && first_ratio >= 1;
}

}  // namespace

int main() {
    const std::int64_t band = (std::int64_t{1} << 27) - 2;  // where a level holds about a month; even, as growths are
    const growth growths[] = {
        {"from 1, no payment, 2^38 units", 1.0, 0.0, std::int64_t{1} << 38},
        {"from -1, no payment, 2^40 units", -1.0, 0.0, std::int64_t{1} << 40},
        {"from 2^-1000, no payment, 2^45 units (widest)", 0x1p-1000, 0.0, std::int64_t{1} << 45},
        {"from 2^1022, in the band (2^27 - 2 units)", 0x1p1022, 0.0, band},
        {"from -2^1022 paying 2^62, in the band", -0x1p1022, 0x1p62, band},
        {"twice the equilibrium, paying 1000, 2^38 units", 7e7, 1000.0, std::int64_t{1} << 38},
        {"just above the equilibrium, paying 1000, 2^38 units", 32768001.0, 1000.0, std::int64_t{1} << 38},
        {"below the equilibrium: falls through 0, paying 1000", 32767000.0, 1000.0, std::int64_t{1} << 38},
        {"negative, paying 10^6: the payment adds", -5e6, 1e6, std::int64_t{1} << 38},
        {"from 3, paying -10^9: the payment adds", 3.0, -1e9, std::int64_t{1} << 40},
        {"from -2^62 paying -2^62: against the balance", -0x1p62, -0x1p62, (std::int64_t{1} << 39) + 2},
        {"odd units + 1: 2^37 + 2, paying 7", 12345.0, 7.0, (std::int64_t{1} << 37) + 2},
    };
    bool all_right = true;
    for (const auto& g : growths) all_right = checked_along_the_way(g) && all_right;
    // Where no bound is known the engine steps on.
    const bool unknown_right = months_to_overflow(1e7, 1000.0, std::int64_t{1} << 38) == 0 &&
                               months_to_overflow(0.0, 0.0, std::int64_t{1} << 38) == 0 &&
                               months_to_overflow(0x1p-1030, 0.0, std::int64_t{1} << 38) == 0 &&
                               months_to_overflow(INFINITY, 0.0, std::int64_t{1} << 38) == 0 &&
                               months_to_overflow(1.0, 0.0, 1022) == 0;
    std::printf("no bound within the margin, at 0, in the subnormals, at infinity, for tiny units: %s\n",
                unknown_right ? "ok" : "WRONG");
    return all_right && unknown_right ? 0 : 1;
}
