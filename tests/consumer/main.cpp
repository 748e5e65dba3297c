// SPDX-License-Identifier: Apache-2.0
// A program that uses the library as a consumer does: the public header
// alone, C++17. It prints each balance of a batch as text and as bits, and
// whether a terminating record ends a run. Its own names, which the library
// also uses inside its namespace, must not clash at link time.
#include <loan_balance.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Only the public interface is on a consumer's include path.
#if __has_include(<platform/platform.h>) || __has_include(<core/month.h>) || __has_include(<text/format_balance.h>) || \
    __has_include(<filter/run_loop.h>) || __has_include(<reader/read_records.h>) || __has_include(<platform.h>)
#error "the library's internal headers are visible to its consumers"
#endif

// The old name of the capacity still works, for a release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(loan_balance::max_balance_text == loan_balance::balance_text_capacity, "kept for a release");
#pragma GCC diagnostic pop

long months_to_settle(double, long) { return 0; }

bool write_all(const char* data, std::size_t size) { return std::fwrite(data, 1, size, stdout) == size; }

int main() {
    const loan_balance::loan_record loans[] = {
        {100000, 600, 30, 6.0}, {250000, 1500, 25, 5.375}, {1000000, 7000, 30, 7.25}, {7, 0, 0, 3.0}};
    constexpr std::size_t count = sizeof loans / sizeof loans[0];
    double balances[count];
    loan_balance::balances_of_records(loans, count, balances);
    for (std::size_t i = 0; i < count; ++i) {
        const double alone = loan_balance::balance_after_term(loans[i]);
        if (std::memcmp(&alone, &balances[i], sizeof alone) != 0) return 1;
        char text[loan_balance::balance_text_capacity];
        const std::size_t length = loan_balance::format_balance(balances[i], text);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &balances[i], sizeof bits);
        char line[64];
        const int written = std::snprintf(line, sizeof line, " 0x%016llx\n", static_cast<unsigned long long>(bits));
        if (!write_all(text, length) || !write_all(line, static_cast<std::size_t>(written))) return 1;
    }
    const bool ends = loan_balance::is_terminating_record({5, -5, 0, 0});
    return write_all(ends ? "ends\n" : "goes on\n", ends ? 5 : 8) && std::fflush(stdout) == 0 ? 0 : 1;
}
