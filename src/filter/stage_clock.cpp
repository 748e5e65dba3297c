// SPDX-License-Identifier: Apache-2.0
#include "filter/stage_clock.h"

#if defined(LOAN_BALANCE_STAGE_CLOCK)

#include <chrono>
#include <cstdint>

namespace loan_balance {
namespace {

constexpr const char* stage_names[] = {"loop", "parse", "compute", "format", "input", "output"};
constexpr int stage_count = sizeof stage_names / sizeof stage_names[0];

// Time charged to each stage, indexed by the enum's value, so stage_names must list the stages in
// enum order.
std::int64_t nanoseconds[stage_count];
stage running = stage::loop;
// Set at static initialization, so time before the first stage change is charged to loop.
auto since = std::chrono::steady_clock::now();

}  // namespace

stage enter_stage(stage next) {
    const auto now = std::chrono::steady_clock::now();
    nanoseconds[static_cast<int>(running)] += std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
    since = now;
    const stage previous = running;
    running = next;
    return previous;
}

void report_stages(std::FILE* out) {
    // Entering the running stage charges the time it has run so far without switching, so the
    // totals include it.
    enter_stage(running);
    for (int i = 0; i < stage_count; ++i)
        (void)std::fprintf(out, "%s %lld\n", stage_names[i], static_cast<long long>(nanoseconds[i]));
}

}  // namespace loan_balance

#endif
