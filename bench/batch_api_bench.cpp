// SPDX-License-Identifier: Apache-2.0
// The C++ batch API's time on a book of records held in memory, for
// python_bench.py to set the Python module beside.
//
// Usage: batch_api_bench BOOK RUNS BALANCES
// BOOK holds records as four native 8-byte fields each (principal, payment,
// years as int64, rate as a double). Prints the median seconds of RUNS calls
// of balances_of_records over the whole book, and writes the balances of the
// last to BALANCES, native doubles. Each call gets a new array for its
// balances, as a caller with a new book has to, and as the module returns.
#include <loan_balance.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: batch_api_bench BOOK RUNS BALANCES\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 2;
    std::vector<loan_balance::loan_record> book;
    loan_balance::loan_record record{};
    while (std::fread(&record.principal, 8, 1, in) == 1 && std::fread(&record.payment, 8, 1, in) == 1 &&
           std::fread(&record.years, 8, 1, in) == 1 && std::fread(&record.rate, 8, 1, in) == 1)
        book.push_back(record);
    std::fclose(in);
    std::unique_ptr<double[]> balances;
    std::vector<double> seconds;
    for (int run = 0; run < std::atoi(argv[2]); ++run) {
        const auto start = std::chrono::steady_clock::now();
        balances.reset(new double[book.size()]);  // not zeroed, as numpy's empty arrays are not
        loan_balance::balances_of_records(book.data(), book.size(), balances.get());
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f\n", seconds.empty() ? 0.0 : seconds[seconds.size() / 2]);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || !balances || std::fwrite(balances.get(), sizeof(double), book.size(), out) != book.size())
        return 2;
    return std::fclose(out) == 0 ? 0 : 2;
}
