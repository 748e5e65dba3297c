/*
 * Reads records of four numbers from the input descriptor through stdio and writes each record's
 * balance as a result line. It stops at a scan failure, end of input or a terminating record, and
 * flushes after every record.
 */
#include <cstdio>

#include "loan_balance.h"
#include "result_writer.h"
#include "run_loop.h"

namespace {
result_buffer results;
}

int run_loop(int input_fd, int output_fd) {
    std::FILE* input = fdopen(input_fd, "r");
    if (input == nullptr) return exit_input_ended;
    results.fd = output_fd;
    results.size = 0;
    for (;;) {
        long long principal = 0, payment = 0, years = 0;
        double rate = 0;
        // Fewer than four conversions, including end of input, ends the run.
        if (std::fscanf(input, "%lld%lld%lld%lf", &principal, &payment, &years, &rate) != 4)
            return exit_input_ended;
        const loan_record record{principal, payment, years, rate};
        if (is_terminating_record(record)) return exit_terminated;
        if (!append_result_line(results, balance_after_term(record)) || !flush_results(results))
            return exit_write_failed;
    }
}
