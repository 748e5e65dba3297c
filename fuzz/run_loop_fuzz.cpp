// SPDX-License-Identifier: Apache-2.0
// The whole run loop, bytes in to bytes out and exit status, against a
// reference loop of its own: scanf, the month loop written out, printf.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter/run_loop.h"
#include "plain_stepping.h"
#include "reader_reference.h"

using namespace loan_balance;

namespace {

// Long enough to take the loop's path for long terms, short enough to step
// plainly here; longer terms are the long-term fuzzer's business.
constexpr plain_month_count longest_compared_term = plain_month_count{1} << 17;

struct run_outcome {
    bool comparable;  // false where glibc departs or a term is too long to step
    std::string lines;
    int status;
};

std::string printf_line(double balance) {
    if (std::isnan(balance)) return "nan\n";
    char text[32];
    std::snprintf(text, sizeof text, "%g\n", balance);
    return text;
}

run_outcome reference_run(const std::string& text) {
    run_outcome outcome{true, "", exit_input_ended};
    std::size_t at = 0;
    for (;;) {
        std::int64_t integers[3];
        for (auto& integer : integers) {
            const item_result item = scanf_integer(text.substr(at));
            if (!item.read) return outcome;
            integer = item.integer;
            at += static_cast<std::size_t>(item.consumed);
        }
        if (glibc_departs_from_standard(std::string_view(text).substr(at))) return {false, "", 0};
        const item_result rate = scanf_real(text.substr(at));
        if (!rate.read) return outcome;
        at += static_cast<std::size_t>(rate.consumed);
        if (plainly_terminating(integers[0], integers[1], integers[2], rate.real)) {
            outcome.status = exit_terminated;
            return outcome;
        }
        const plain_month_count months = static_cast<plain_month_count>(integers[2]) * 12;
        if (months > longest_compared_term) return {false, "", 0};
        const double balance = plainly_stepped(static_cast<double>(integers[0]), plain_factor(rate.real),
                                               static_cast<double>(integers[1]), months);
        outcome.lines += printf_line(balance);
    }
}

int memory_file(const char* name) {
    const int fd = memfd_create(name, 0);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    const run_outcome want = reference_run(text);
    if (!want.comparable) return 0;

    const int input = memory_file("input");
    const int output = memory_file("output");
    if (write(input, data, size) != static_cast<ssize_t>(size) || lseek(input, 0, SEEK_SET) != 0) std::abort();
    const int status = run_loop(input, output);
    std::string lines(static_cast<std::size_t>(lseek(output, 0, SEEK_CUR)), '\0');
    if (pread(output, lines.data(), lines.size(), 0) != static_cast<ssize_t>(lines.size())) std::abort();
    close(input);
    close(output);
    if (status != want.status || lines != want.lines) {
        std::fprintf(stderr, "status %d, want %d\noutput:\n%swant:\n%s", status, want.status, lines.c_str(),
                     want.lines.c_str());
        std::abort();
    }
    return 0;
}
