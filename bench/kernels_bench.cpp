// SPDX-License-Identifier: Apache-2.0
// Google Benchmark timings of the three kernels, each beside the C library
// or scalar routine it replaces. Every benchmark first checks that its
// kernel gives exactly the reference's results and stops if not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "balance.h"
#include "lanes.h"
#include "loan_balance.h"
#include "reader_reference.h"

using namespace loan_balance;

namespace {

std::vector<std::string> rate_texts() {
    std::mt19937_64 random(1);
    std::uniform_int_distribution<int> basis_points(0, 2000);
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) texts.push_back(std::to_string(basis_points(random) / 100.0).substr(0, 5));
    return texts;
}

std::vector<double> balances() {
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::vector<double> values(4096);
    for (auto& v : values) v = value(random);
    return values;
}

std::vector<loan_record> mixed_loans() {
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::int64_t> amount(5000, 2000000), payment(100, 20000);
    std::uniform_int_distribution<int> basis_points(0, 1500), years(1, 40);
    std::vector<loan_record> records(1024);
    for (auto& r : records) r = {amount(random), payment(random), years(random), basis_points(random) / 100.0};
    return records;
}

[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "kernel differs from its reference: %s\n", what);
    std::exit(1);
}

void read_rates_with_reader(benchmark::State& state) {
    const auto texts = rate_texts();
    for (const auto& text : texts)
        if (!same_real(reader_real(text).real, scanf_real(text).real)) stop(text.c_str());
    std::string joined;
    for (const auto& text : texts) joined += text + ' ';
    split_text pieces{joined, SIZE_MAX, false, 0};
    auto source = std::make_unique<byte_source>();
    for (auto _ : state) {
        pieces.offset = 0;
        start_byte_source(*source, fill_from_split_text, &pieces);
        double rate = 0;
        while (read_real_item(*source, rate)) benchmark::DoNotOptimize(rate);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}

void read_rates_with_strtod(benchmark::State& state) {
    std::string joined;
    for (const auto& text : rate_texts()) joined += text + ' ';
    for (auto _ : state) {
        const char* at = joined.c_str();
        char* end = nullptr;
        for (double rate = std::strtod(at, &end); end != at; rate = std::strtod(at, &end)) {
            benchmark::DoNotOptimize(rate);
            at = end;
        }
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

void format_with_to_chars(benchmark::State& state) {
    const auto values = balances();
    char text[max_balance_text], reference[32];
    for (const double v : values) {
        std::snprintf(reference, sizeof reference, "%g", v);
        if (std::string(text, format_balance(v, text)) != reference) stop(reference);
    }
    for (auto _ : state)
        for (const double v : values) benchmark::DoNotOptimize(format_balance(v, text));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void format_with_snprintf(benchmark::State& state) {
    const auto values = balances();
    char text[32];
    for (auto _ : state)
        for (const double v : values) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%g", v));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void step_in_lanes(benchmark::State& state) {
    const auto records = mixed_loans();
    std::vector<double> out(records.size());
    balances_of_records(records.data(), records.size(), out.data());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!same_real(out[i], balance_after_term(records[i]))) stop("lanes");
    for (auto _ : state) {
        balances_of_records(records.data(), records.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

void step_one_at_a_time(benchmark::State& state) {
    const auto records = mixed_loans();
    for (auto _ : state)
        for (const auto& r : records) benchmark::DoNotOptimize(balance_after_term(r));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

}  // namespace

BENCHMARK(read_rates_with_reader);
BENCHMARK(read_rates_with_strtod);
BENCHMARK(format_with_to_chars);
BENCHMARK(format_with_snprintf);
BENCHMARK(step_in_lanes);
BENCHMARK(step_one_at_a_time);
BENCHMARK_MAIN();
