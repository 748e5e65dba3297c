// SPDX-License-Identifier: Apache-2.0
// Time per record for each class of long term, median of several runs.
// Each result is also checked against its known answer where there is one;
// a wrong answer fails the run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "loan_balance.h"

using namespace loan_balance;

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

struct timed_record {
    const char* label;
    loan_record record;
    double expected;  // unknown: not checked
};

double median_milliseconds(const loan_record& record, int runs, double& result) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        result = balance_after_term(record);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool include_slowest = argc > 1 && argv[1] == std::string_view("--slowest");
    const timed_record records[] = {
        {"settles: overflow to -inf, 2^63-1 years", {100000, 600, int64_max, 6}, -inf},
        {"settles: decay to 0, 10^15 years", {1000000, 0, 1000000000000000, -600}, 0.0},
        {"settles: alternating infinities", {100, 0, int64_max, -3600}, inf},
        {"settles: equilibrium, 10^15 years", {1000000, 10000, 1000000000000000, -3}, unknown},
        {"factor 1: 0 1 1e15 0", {0, 1, 1000000000000000, 0}, -0x1p53},
        {"factor 1: 5e9 4 1e15 0", {5000000000, 4, 1000000000000000, 0}, -0x1p55},
        {"factor 1: 1 1 (2^63-1) 0", {1, 1, int64_max, 0}, -0x1p53},
        {"factor 1+15ulp (rate 1e-12), 1e12 years", {1000000, 1, 1000000000000, 1e-12}, unknown},
        {"factor 1+~1024ulp (rate 2.7e-10), 1e12 years", {1000000, 1, 1000000000000, 2.7e-10}, unknown},
        {"factor 1-~1024ulp (rate -2.7e-10), 1e12 years", {1000000000000, 0, 1000000000000, -2.7e-10}, unknown},
        {"plain: 10^6 years at 6%, balance near equilibrium", {10000000, 50000, 1000000, 6}, -inf},
        {"plain: 10^6 years, factor 1-1e-9", {1000000000000000, 0, 1000000, -1.2e-6}, unknown},
        {"plain: 10^6 years, rate 1e-7", {1000000, 1, 1000000, 1e-7}, unknown},
    };
    std::printf("%-52s %12s  %s\n", "record class", "ms (median)", "result");
    bool all_right = true;
    for (const auto& r : records) {
        double result = 0;
        const double ms = median_milliseconds(r.record, 5, result);
        const bool wrong = !std::isnan(r.expected) && result != r.expected;
        all_right = all_right && !wrong;
        std::printf("%-52s %12.3f  %.17g%s\n", r.label, ms, result, wrong ? "  WRONG" : "");
    }
    if (include_slowest) {
        // Decay by 1 - 1e-9 a month for 10^10 years: no repeat, no constant run.
        const loan_record slowest{1000000000000000000, 0, 10000000000, -1.2e-6};
        double result = 0;
        const double ms = median_milliseconds(slowest, 1, result);
        std::printf("%-52s %12.3f  %.17g\n", "slowest: decay 1-1e-9, 10^10 years", ms, result);
    }
    return all_right ? 0 : 1;
}
