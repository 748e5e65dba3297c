// SPDX-License-Identifier: Apache-2.0
// The result writer against snprintf("%g") on every member of the families
// where rounding faults hide, and on random bit patterns:
//   - every six-digit whole number: each digit pattern the writer splits;
//   - k * 10 + 5: every whole number whose seventh digit is a tie;
//   - n + 0.5 and odd / 2^j with up to seven significant digits: exact
//     decimal ties at every position;
//   - neighbours of d * 10^X and of 0.9999995 * 10^X for every X: the edges
//     of each decade, where the exponent and the notation change;
//   - random bit patterns, subnormals and infinities included.
// The default share takes seconds; --exhaustive widens every family (hours).
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include <loan_balance.h>

namespace {

struct family_result {
    std::uint64_t checked = 0;
    std::uint64_t wrong = 0;
};

void check(double value, family_result& result) {
    char got[loan_balance::balance_text_capacity + 1];
    got[loan_balance::format_balance(value, got)] = '\0';
    char want[64];
    if (std::isnan(value))
        std::strcpy(want, "nan");
    else
        std::snprintf(want, sizeof want, "%g", value);
    ++result.checked;
    if (std::strcmp(got, want) != 0 && result.wrong++ < 10)
        std::printf("  0x%016" PRIx64 " (%.17g): wrote \"%s\", printf \"%s\"\n", std::bit_cast<std::uint64_t>(value),
                    value, got, want);
}

void six_digit_numbers(std::uint64_t, family_result& result) {
    for (std::uint64_t n = 100000; n < 1000000; ++n) check(static_cast<double>(n), result);
}

void whole_number_ties(std::uint64_t limit, family_result& result) {
    for (std::uint64_t k = 0; k * 10 + 5 < limit; ++k) check(static_cast<double>(k * 10 + 5), result);
}

void halves(std::uint64_t limit, family_result& result) {
    for (std::uint64_t n = 0; n < limit; ++n) check(static_cast<double>(n) + 0.5, result);
}

// odd / 2^j = odd * 5^j / 10^j, so its significant digits are those of
// odd * 5^j, which must stay below `digit_limit`.
void dyadic_fractions(std::uint64_t digit_limit, family_result& result) {
    std::uint64_t five_power = 5;
    for (int j = 1; five_power < digit_limit; ++j, five_power *= 5)
        for (std::uint64_t odd = 1; odd * five_power < digit_limit; odd += 2)
            check(std::ldexp(static_cast<double>(odd), -j), result);
}

void decade_edges(int neighbours, family_result& result) {
    for (int x = -324; x <= 308; ++x) {
        char text[32];
        for (int d = 1; d <= 10; ++d) {
            if (d == 10)
                std::snprintf(text, sizeof text, "0.9999995e%d", x + 1);
            else
                std::snprintf(text, sizeof text, "%de%d", d, x);
            const double center = std::strtod(text, nullptr);
            double up = center;
            double down = center;
            check(center, result);
            for (int i = 0; i < neighbours; ++i) {
                up = std::nextafter(up, INFINITY);
                down = std::nextafter(down, -INFINITY);
                check(up, result);
                check(down, result);
            }
        }
    }
}

void random_bit_patterns(std::uint64_t count, family_result& result) {
    std::mt19937_64 random(20261215);
    for (std::uint64_t i = 0; i < count; ++i) check(std::bit_cast<double>(random()), result);
    // Subnormals are 1 in 2048 of all patterns; give them a share of their own.
    for (std::uint64_t i = 0; i < count / 16; ++i) check(std::bit_cast<double>(random() & 0x800fffffffffffff), result);
}

}  // namespace

int main(int argc, char** argv) {
    const bool exhaustive = argc > 1 && argv[1] == std::string_view("--exhaustive");
    const struct {
        const char* name;
        void (*run)(std::uint64_t, family_result&);
        std::uint64_t share, exhaustive_share;
    } families[] = {
        {"every six-digit whole number", six_digit_numbers, 1, 1},
        {"k * 10 + 5 below the limit", whole_number_ties, 100000000, 100000000000},
        {"n + 0.5 for n below the limit", halves, 1000000, 10000000000},
        {"odd / 2^j with odd * 5^j below the limit", dyadic_fractions, 10000000, 100000000000},
        {"random bit patterns", random_bit_patterns, 2000000, 2000000000},
    };
    bool all_right = true;
    for (const auto& family : families) {
        family_result result;
        const std::uint64_t size = exhaustive ? family.exhaustive_share : family.share;
        family.run(size, result);
        std::printf("%-44s %12" PRIu64 ": %10" PRIu64 " values, %" PRIu64 " wrong\n", family.name, size, result.checked,
                    result.wrong);
        all_right = all_right && result.wrong == 0 && result.checked > 0;
    }
    family_result edges;
    const int neighbours = exhaustive ? 100000 : 64;
    decade_edges(neighbours, edges);
    std::printf("%-44s %12d: %10" PRIu64 " values, %" PRIu64 " wrong\n", "d * 10^X and 0.9999995 * 10^X, +- neighbours",
                neighbours, edges.checked, edges.wrong);
    return all_right && edges.wrong == 0 ? 0 : 1;
}
