// SPDX-License-Identifier: Apache-2.0
// Google Benchmark timings of each kernel of a record, beside the C library
// or plain routine it replaces. Every benchmark first checks, bit for bit,
// that its kernel gives exactly the reference's results, and stops if not.
// per_item is the time per number read, value written or record stepped.
#include <benchmark/benchmark.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <loan_balance.h>
#include "core/balance.h"
#include "core/lanes.h"
#include "core/work_meter.h"
#include "platform/platform.h"
#include "reader_reference.h"

using namespace loan_balance;

namespace {

// More values than a branch predictor can learn: each timed pass sees them as
// new, as a stream of records would.
constexpr std::size_t items = 1 << 20;

// Rates as books carry them: 0 to 20 percent with two decimals.
std::vector<std::string> rate_texts() {
    // A fixed seed gives every run the same rates, so timings compare across runs and builds.
    std::mt19937_64 random(1);
    std::uniform_int_distribution<int> basis_points(0, 2000);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < items; ++i) {
        char text[16];
        const int points = basis_points(random);
        // Basis points split into whole and two-digit parts: 1234 gives "12.34", 5 gives "0.05",
        // 2000 gives "20.00".
        std::snprintf(text, sizeof text, "%d.%02d", points / 100, points % 100);
        texts.emplace_back(text);
    }
    return texts;
}

// The integers of a book: principal, payment and years, as the test books
// draw them (4 to 7 digits, 3 to 5, and 1 or 2).
std::vector<std::string> integer_texts() {
    // Principal, payment and years are drawn in that order, so the texts cycle through the three
    // kinds.
    std::mt19937_64 random(2);
    std::uniform_int_distribution<std::int64_t> principal(5000, 2000000), payment(100, 20000), years(1, 40);
    std::vector<std::string> texts;
    while (texts.size() < items) {
        texts.push_back(std::to_string(principal(random)));
        texts.push_back(std::to_string(payment(random)));
        texts.push_back(std::to_string(years(random)));
    }
    // The loop stops on a whole triple: 2^20 leaves a remainder of 1 when divided by 3, so it ends
    // at 1048578 texts, and resize drops the last two.
    texts.resize(items);
    return texts;
}

// Balances as the books end: anywhere from a few units to millions, either sign.
std::vector<double> balances() {
    // Uniform over -1e6 to 1e6, so most values have six digits before the point, and "%g" gives
    // them several forms.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::vector<double> values(items);
    for (auto& v : values) v = value(random);
    return values;
}

// 65536 records with terms of 1 to 40 years. Rates are whole basis points over 100, so they run
// from 0.00 to 15.00 with two decimals.
std::vector<loan_record> mixed_loans() {
    std::mt19937_64 random(4);
    std::uniform_int_distribution<std::int64_t> amount(5000, 2000000), payment(100, 20000);
    std::uniform_int_distribution<int> basis_points(0, 1500), years(1, 40);
    std::vector<loan_record> records(1 << 16);
    for (auto& r : records) r = {amount(random), payment(random), years(random), basis_points(random) / 100.0};
    return records;
}

// Exits with status 1 before any timing, so a kernel that disagrees with its reference produces no
// numbers at all.
[[noreturn]] void stop(const std::string& what) {
    std::fprintf(stderr, "kernel differs from its reference: %s\n", what.c_str());
    std::exit(1);
}

// Compares representations, not values: -0.0 and 0.0 differ here, and a NaN matches a NaN with the
// same bits, unlike ==.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Every text, the last included, is followed by one space, so each number ends where the readers
// expect a separator.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += text + ' ';
    return all + std::string(64, ' ');  // read as a long stream is: buffered ahead
}

// Items are per_iteration times the iterations run. kIsRate with kInvert turns that rate into
// seconds per item.
void count_items(benchmark::State& state, std::size_t per_iteration) {
    const auto processed = static_cast<std::int64_t>(per_iteration) * state.iterations();
    state.SetItemsProcessed(processed);
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Read>
void read_all(benchmark::State& state, const std::string& text, Read read) {
    // The split_text is rewound and the source restarted at the top of each iteration, so every
    // timed pass reads the whole text from its first byte. The byte_source is allocated once,
    // outside the timed loop.
    split_text pieces{text, SIZE_MAX, false, 0};
    auto source = std::make_unique<byte_source>();
    for (auto _ : state) {
        pieces.offset = 0;
        start_byte_source(*source, fill_from_split_text, &pieces);
        read(*source);
    }
}

void read_rates_with_reader(benchmark::State& state) {
    const auto texts = rate_texts();
    for (const auto& text : texts) {
        const std::string buffered = text + std::string(64, ' ');
        // Each rate is checked alone, padded with the same 64 spaces as the stream, against
        // scanf_real, bit for bit.
        if (!same_bits(reader_real(buffered).real, scanf_real(buffered).real)) stop(text);
    }
    read_all(state, joined(texts), [](byte_source& source) {
        double rate = 0;
        while (read_real_item(source, rate)) benchmark::DoNotOptimize(rate);
    });
    // One item per rate text: the count is the same as the items constant.
    count_items(state, texts.size());
}

void read_rates_with_strtod(benchmark::State& state) {
    const std::string text = joined(rate_texts());
    for (auto _ : state) {
        const char* at = text.c_str();
        char* end = nullptr;
        // strtod skips leading spaces. The loop ends when it converts nothing and leaves end equal
        // to at, which happens at the trailing run of spaces.
        for (double rate = std::strtod(at, &end); end != at; rate = std::strtod(at, &end)) {
            benchmark::DoNotOptimize(rate);
            at = end;
        }
    }
    count_items(state, items);
}

void read_integers_with_reader(benchmark::State& state) {
    const auto texts = integer_texts();
    for (const auto& text : texts) {
        const std::string buffered = text + std::string(64, ' ');
        // The integers are compared by value, since an exact integer has only one representation.
        if (reader_integer(buffered).integer != scanf_integer(buffered).integer) stop(text);
    }
    read_all(state, joined(texts), [](byte_source& source) {
        std::int64_t value = 0;
        while (read_integer_item(source, value)) benchmark::DoNotOptimize(value);
    });
    count_items(state, texts.size());
}

void read_integers_with_strtoll(benchmark::State& state) {
    const std::string text = joined(integer_texts());
    for (auto _ : state) {
        const char* at = text.c_str();
        char* end = nullptr;
        // This uses base 10 explicitly, so a text is never read as octal or hex.
        for (long long value = std::strtoll(at, &end, 10); end != at; value = std::strtoll(at, &end, 10)) {
            benchmark::DoNotOptimize(value);
            at = end;
        }
    }
    count_items(state, items);
}

// Whole book records, as the run loop reads them: the structural pass, and
// the item-by-item readers where it declines.
void read_records_with_structural_pass(benchmark::State& state) {
    const auto integers = integer_texts();
    const auto rates = rate_texts();
    std::string book;
    for (std::size_t i = 0; i + 3 <= integers.size(); i += 3)
        book += integers[i] + ' ' + integers[i + 1] + ' ' + integers[i + 2] + ' ' + rates[i] + '\n';
    book += std::string(64, ' ');
    // The structural pass must give the same number of records as the bytewise reader, and each
    // record must match, before any timing.
    const auto got = records_as_the_run_reads(book, SIZE_MAX, false);
    const auto want = records_bytewise(book, SIZE_MAX, false);
    if (got.size() != want.size()) stop("records read");
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!same_record_read(got[i], want[i])) stop("record " + std::to_string(i));
    std::vector<loan_record> records(1024);
    read_all(state, book, [&records](byte_source& source) {
        // The 1024-record buffer is refilled until read_records returns 0, which ends the pass
        // over the book.
        while (read_records(source, records.data(), records.size(), INT64_MAX) != 0)
            benchmark::DoNotOptimize(records.data());
    });
    // Items here are records, so per_item is the time per whole line, not per number.
    count_items(state, want.size());
}

void write_balances_with_writer(benchmark::State& state) {
    const auto values = balances();
    // format_balance returns the length it wrote. The extra byte holds the terminator placed at
    // that index for strcmp.
    char text[balance_text_capacity + 1], reference[32];
    for (const double v : values) {
        std::snprintf(reference, sizeof reference, "%g", v);
        text[format_balance(v, text)] = '\0';
        // The writer must give exactly the characters that "%g" gives, not just the same value.
        if (std::strcmp(text, reference) != 0) stop(reference);
    }
    for (auto _ : state)
        for (const double v : values) benchmark::DoNotOptimize(format_balance(v, text));
    count_items(state, values.size());
}

// The reference is timed with no check, since it defines the expected output.
void write_balances_with_snprintf(benchmark::State& state) {
    const auto values = balances();
    char text[32];
    for (auto _ : state)
        for (const double v : values) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%g", v));
    count_items(state, values.size());
}

// Month-steps per second, the lanes' unit of work.
void count_month_steps(benchmark::State& state, const std::vector<loan_record>& records) {
    // Each record contributes years * 12 month-steps: a 30-year loan gives 360.
    std::int64_t months = 0;
    for (const auto& r : records) months += r.years * 12;
    count_items(state, records.size());
    state.counters["month_steps"] =
        benchmark::Counter(static_cast<double>(months * state.iterations()), benchmark::Counter::kIsRate);
}

void step_in_lanes(benchmark::State& state) {
    const auto records = mixed_loans();
    std::vector<double> out(records.size());
    // The batch is run once outside the timer. Each balance must have the same bits as
    // balance_after_term on its record.
    balances_of_records(records.data(), records.size(), out.data());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!same_bits(out[i], balance_after_term(records[i]))) stop("lanes, record " + std::to_string(i));
    for (auto _ : state) {
        balances_of_records(records.data(), records.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    count_month_steps(state, records);
}

void step_one_at_a_time(benchmark::State& state) {
    const auto records = mixed_loans();
    for (auto _ : state)
        for (const auto& r : records) benchmark::DoNotOptimize(balance_after_term(r));
    count_month_steps(state, records);
}

// The lanes at every level this machine runs, side by side.
void step_in_lanes_at(benchmark::State& state, vector_level level) {
    const auto records = mixed_loans();
    std::vector<double> out(records.size());
    work_meter never = unstoppable();
    // The same bit-for-bit check as in step_in_lanes, here at one forced level instead of the
    // chosen one.
    balances_at_level(level, records.data(), records.size(), out.data(), never);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!same_bits(out[i], balance_after_term(records[i])))
            stop(std::string("lanes at ") + name_of(level) + ", record " + std::to_string(i));
    for (auto _ : state) {
        balances_at_level(level, records.data(), records.size(), out.data(), never);
        benchmark::DoNotOptimize(out.data());
    }
    count_month_steps(state, records);
}

// The unit's peak for this work at a level: independent multiply-subtract
// chains, as many as latency needs and more, with every operand in a
// register; no record, no term, no order. A month-step of the lanes at that
// level can go no faster.
constexpr std::size_t peak_chains = 12;

template <std::size_t lanes>
LOAN_BALANCE_ALWAYS_INLINE void step_peak_chains(double* balances, std::int64_t months) {
    using vector = typename lane_vector<lanes>::type;
    vector balance[peak_chains], factor, payment;
    // Chain c takes lanes values starting at offset lanes * c, so the 12 chains fill lanes * 12
    // doubles: 48 at 4 lanes.
    for (std::size_t c = 0; c < peak_chains; ++c) std::memcpy(&balance[c], balances + lanes * c, sizeof balance[c]);
    // x * 0.0 is not 0 for an infinite or NaN x, so the compiler cannot fold factor and payment
    // into the constants 1 and 0 and drop the chain. With factor 1 and payment 0, every balance
    // stays at its starting 1.0.
    factor = balance[0] * 0.0 + 1.0;
    payment = balance[0] * 0.0;
    for (std::int64_t month = 0; month < months; ++month)
        for (std::size_t c = 0; c < peak_chains; ++c) balance[c] = balance[c] * factor - payment;
    for (std::size_t c = 0; c < peak_chains; ++c) std::memcpy(balances + lanes * c, &balance[c], sizeof balance[c]);
}

using peak_kernel = void (*)(double*, std::int64_t);
struct level_peak {
    vector_level level;
    std::size_t lanes;
    peak_kernel kernel;
};

#if defined(LOAN_BALANCE_LEVEL_AVX512)
// Each wrapper is built with its level's target attribute, so step_peak_chains inlines at that
// level's vector width: 8, 4, 2 or 1 lanes.
LOAN_BALANCE_LEVEL_AVX512 void step_peak_avx512(double* b, std::int64_t m) { step_peak_chains<8>(b, m); }
#endif
#if defined(LOAN_BALANCE_LEVEL_AVX2)
LOAN_BALANCE_LEVEL_AVX2 void step_peak_avx2(double* b, std::int64_t m) { step_peak_chains<4>(b, m); }
#endif
#if defined(LOAN_BALANCE_LEVEL_BASELINE)
LOAN_BALANCE_LEVEL_BASELINE void step_peak_baseline(double* b, std::int64_t m) { step_peak_chains<2>(b, m); }
#endif
#if defined(LOAN_BALANCE_LEVEL_GENERIC)
void step_peak_generic(double* b, std::int64_t m) { step_peak_chains<1>(b, m); }
#endif

// This holds only the levels whose macros are defined in this build, in the order avx512, avx2,
// baseline, generic.
constexpr level_peak level_peaks[] = {
#if defined(LOAN_BALANCE_LEVEL_AVX512)
    {vector_level::avx512, 8, step_peak_avx512},
#endif
#if defined(LOAN_BALANCE_LEVEL_AVX2)
    {vector_level::avx2, 4, step_peak_avx2},
#endif
#if defined(LOAN_BALANCE_LEVEL_BASELINE)
    {vector_level::baseline, 2, step_peak_baseline},
#endif
#if defined(LOAN_BALANCE_LEVEL_GENERIC)
    {vector_level::generic, 1, step_peak_generic},
#endif
};

void step_at_the_units_peak_at(benchmark::State& state, level_peak peak) {
    // Month-steps per iteration are 4096 * lanes * 12: 196608 at 4 lanes.
    const std::size_t values = peak.lanes * peak_chains;
    std::vector<double> balances(values, 1.0);
    constexpr std::int64_t months = 4096;
    for (auto _ : state) {
        peak.kernel(balances.data(), months);
        benchmark::DoNotOptimize(balances.data());
    }
    // The balances start at 1.0, and the chains multiply by 1 and subtract 0, so any other value
    // means the kernel computed something else.
    if (balances[0] != 1.0) stop("peak chains");
    state.counters["month_steps"] =
        benchmark::Counter(static_cast<double>(months * static_cast<std::int64_t>(values) * state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The peak of the level balances_of_records runs at.
void step_at_the_units_peak(benchmark::State& state) {
    for (const level_peak& peak : level_peaks)
        if (peak.level == chosen_level()) return step_at_the_units_peak_at(state, peak);
}

// Each level this machine runs, by name: step_in_lanes_at/avx2 and the like.
void register_every_level() {
    for (const level_peak& peak : level_peaks) {
        // Levels this machine cannot run are skipped, so their kernels are never called.
        if (!level_runs_here(peak.level)) continue;
        // The extra argument is passed on to the benchmark function on each run, giving one
        // registration per level, with the level's name in its benchmark name.
        benchmark::RegisterBenchmark((std::string("step_in_lanes_at/") + name_of(peak.level)).c_str(), step_in_lanes_at,
                                     peak.level);
        benchmark::RegisterBenchmark((std::string("step_at_the_units_peak_at/") + name_of(peak.level)).c_str(),
                                     step_at_the_units_peak_at, peak);
    }
}

}  // namespace

BENCHMARK(read_integers_with_reader);
BENCHMARK(read_integers_with_strtoll);
BENCHMARK(read_rates_with_reader);
BENCHMARK(read_rates_with_strtod);
BENCHMARK(read_records_with_structural_pass);
BENCHMARK(write_balances_with_writer);
BENCHMARK(write_balances_with_snprintf);
BENCHMARK(step_in_lanes);
BENCHMARK(step_one_at_a_time);
BENCHMARK(step_at_the_units_peak);

int main(int argc, char** argv) {
    // These registrations must be made before RunSpecifiedBenchmarks, so that the per-level
    // benchmarks are in the set it filters and runs.
    register_every_level();
    benchmark::Initialize(&argc, argv);
    // Any argument that Initialize did not consume ends the program with status 1, before anything
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
