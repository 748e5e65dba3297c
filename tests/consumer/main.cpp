// SPDX-License-Identifier: Apache-2.0
// A program that uses the installed library and has names of its own that
// a library might also use: they must not clash at link time.
#include <loan_balance.h>

#include <cstddef>
#include <cstdio>

bool wait_for(int, short) { return true; }

bool write_all(int, const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, stdout) == size;
}

bool flush_results(int) { return std::fflush(stdout) == 0; }

int main() {
    const loan_balance::loan_record loan{100000, 600, 30, 6.0};
    char text[loan_balance::max_balance_text + 1];
    const std::size_t length = loan_balance::format_balance(loan_balance::balance_after_term(loan), text);
    text[length] = ' ';
    const bool ends = loan_balance::is_terminating_record({5, -5, 0, 0});
    return write_all(1, text, length + 1) && write_all(1, ends ? "1\n" : "0\n", 2) && wait_for(1, 0) &&
                   flush_results(1)
               ? 0
               : 1;
}
