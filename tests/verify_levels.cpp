// SPDX-License-Identifier: Apache-2.0
// Verifies the whole-number arithmetic of levels against the floating-point
// unit itself, for factors chosen where rounding differs: odd and even unit
// counts, powers of two (where every level boundary is an exact half) and
// one off them, decay and growth:
//   - interest_of(m) is what m * factor adds to m, as the unit rounds it;
//   - level_low(d) is the first significand of level d: the one below it
//     earns d - 1, it earns d;
//   - month_from, with the payment in units as payment_in_frame rounds it,
//     is one month, product and payment, in a binade above 2^53 where
//     payments round, exactly half a unit among them, and in the bottom
//     frame of subnormals;
//   - months_to_settle really bounds a decay's way to rest, and the balance
//     rests where settled_balance says, for factors whose settling can be
//     stepped here.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "core/frame.h"
#include "core/levels.h"
#include "core/settling.h"

using namespace loan_balance;

namespace {

struct factor_case {
    const char* kind;
    std::int64_t units;
    int direction;
};

double factor_of(const factor_case& c) { return 1.0 + c.direction * std::ldexp(static_cast<double>(c.units), -53); }

// What the unit adds to significand m (a whole number in [2^52, 2^53)) when
// multiplying, where the product stays in that binade: a whole number.
std::int64_t unit_interest(std::int64_t m, const factor_case& c) {
    const double product = static_cast<double>(m) * factor_of(c);
    return (static_cast<std::int64_t>(product) - m) * c.direction;
}

int failures = 0;

void fail(const char* what, const factor_case& c, std::int64_t m, std::int64_t got, std::int64_t want) {
    if (failures++ < 20)
        std::printf("  %s (%s, units %" PRId64 "): m %" PRId64 " gives %" PRId64 ", the unit %" PRId64 "\n", what,
                    c.kind, c.units, m, got, want);
}

void check_interest_and_levels(const factor_case& c, std::mt19937_64& random) {
    std::uniform_int_distribution<std::int64_t> any_m(two_52, two_53 - 1);
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t m = any_m(random);
        const std::int64_t d = interest_of(m, c.units);
        if (m + c.direction * d >= two_53 - 1) continue;  // the product would leave the binade
        const std::int64_t want = unit_interest(m, c);
        if (d != want) fail("interest_of", c, m, d, want);
    }
    const std::int64_t first = interest_of(two_52, c.units) + 1;
    const std::int64_t last = interest_of(two_53 - 1, c.units) - 1;
    if (first > last) return;
    std::uniform_int_distribution<std::int64_t> any_level(first, last);
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t d = any_level(random);
        const std::int64_t low = level_low(d, c.units);
        for (std::int64_t m = low - 2; m <= low + 1; ++m) {
            const std::int64_t want = m < low ? d - 1 : d;
            const std::int64_t got = unit_interest(m, c);
            if (got != want) fail("level_low", c, m, want, got);
        }
    }
}

// One month with a payment in the binade [2^60, 2^61), unit 2^8: payments
// of whole numbers round to units there, and those of an odd number of
// 2^7 are exactly half a unit.
void check_months_with_payments(const factor_case& c, std::mt19937_64& random) {
    std::uniform_int_distribution<std::int64_t> any_m(two_52 + (two_52 >> 2), two_53 - (two_52 >> 2));
    std::uniform_int_distribution<std::int64_t> any_payment(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    const frame f{false, 8, 0, two_52 + 1};
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t m = any_m(random);
        std::int64_t payment = any_payment(random);
        if (i % 4 == 0) payment = (payment | 1) << 7;  // exactly half a unit more than a whole number
        frame_payment units{};
        if (!payment_in_frame(static_cast<double>(payment), f, units)) {
            fail("payment_in_frame", c, m, 0, 1);
            continue;
        }
        const double balance = std::ldexp(static_cast<double>(m), f.unit);
        const double stepped = balance * factor_of(c) - static_cast<double>(payment);
        const auto want = static_cast<std::int64_t>(std::ldexp(stepped, -f.unit));
        if (std::ldexp(static_cast<double>(want), f.unit) != stepped) continue;  // left the binade
        const std::int64_t got = month_from(m, interest_of(m, c.units), c.direction, units);
        if (got != want) fail("month_from", c, m, got, want);
    }
}

// The bottom frame: significands of 2^-1074 from 0 to 2^53, no payment.
void check_bottom_frame(const factor_case& c, std::mt19937_64& random) {
    std::uniform_int_distribution<std::int64_t> any_m(1, two_53 - 2);
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t m = i < 1000 ? i + 1 : any_m(random);
        const double stepped = std::ldexp(static_cast<double>(m), -1074) * factor_of(c);
        const auto want = static_cast<std::int64_t>(std::ldexp(stepped, 1074));
        if (want >= two_53) continue;
        const std::int64_t got = month_from(m, interest_of(m, c.units), c.direction, {0, false});
        if (got != want) fail("month_from (subnormal)", c, m, got, want);
    }
}

// Steps a decay until it stops moving and compares the month it stopped,
// and where, with the bound and the resting place.
void check_settling(double balance, std::int64_t units) {
    const double factor = 1.0 - std::ldexp(static_cast<double>(units), -53);
    const month_count bound = months_to_settle(balance, units);
    double b = balance;
    month_count months = 0;
    for (double next = b * factor; next != b; next = b * factor) {
        b = next;
        ++months;
    }
    const double rest = settled_balance(balance, units);
    const bool right =
        bound > 0 && months <= bound && std::bit_cast<std::uint64_t>(rest) == std::bit_cast<std::uint64_t>(b);
    std::printf("  from %a at 1 - %" PRId64 " * 2^-53: rests at %a after %.4g months, bound %.4g: %s\n", balance, units,
                b, static_cast<double>(months), static_cast<double>(bound), right ? "ok" : "WRONG");
    failures += right ? 0 : 1;
}

}  // namespace

int main() {
    const factor_case cases[] = {
        {"decay, odd", 9007199, -1},
        {"decay, odd near 2^26", (std::int64_t{1} << 26) + 7, -1},
        {"decay, 3 * 2^21: a half every third level", 3 * (std::int64_t{1} << 21), -1},
        {"decay, 2^20: every boundary a half", std::int64_t{1} << 20, -1},
        {"decay, 2^20 - 1", (std::int64_t{1} << 20) - 1, -1},
        {"decay, 2^20 + 1", (std::int64_t{1} << 20) + 1, -1},
        {"decay, 2^33", std::int64_t{1} << 33, -1},
        {"decay, 3", 3, -1},
        {"growth, 2^21 (half-ulps above 1: always even)", std::int64_t{1} << 21, 1},
        {"growth, 2 * 12345677", 2 * std::int64_t{12345677}, 1},
        {"growth, 6 * 2^30", 6 * (std::int64_t{1} << 30), 1},
    };
    std::mt19937_64 random(7);
    for (const auto& c : cases) {
        const int before = failures;
        check_interest_and_levels(c, random);
        check_months_with_payments(c, random);
        check_bottom_frame(c, random);
        std::printf("%-50s %s\n", c.kind, failures == before ? "ok" : "WRONG");
    }
    std::printf("settling of decays without payment:\n");
    check_settling(0x1p62, std::int64_t{1} << 36);
    check_settling(-12345678901.0, (std::int64_t{1} << 36) - 1);
    check_settling(0x1p-1060, std::int64_t{3} << 34);
    check_settling(0x1.8p62, (std::int64_t{1} << 36) + 12345);
    check_settling(0x1p-1074, std::int64_t{1} << 36);  // already at rest
    return failures == 0 ? 0 : 1;
}
