// SPDX-License-Identifier: Apache-2.0
// Where a run's time goes, stage by stage: compiled in only for the
// throughput benchmark's staged build (LOAN_BALANCE_STAGE_CLOCK). In every
// other build a stage_scope is empty and costs nothing.
#ifndef LOAN_BALANCE_FILTER_STAGE_CLOCK_H
#define LOAN_BALANCE_FILTER_STAGE_CLOCK_H

#include <cstdio>

namespace loan_balance {

// `loop` is everything not inside another stage: the run loop's own glue.
enum class stage { loop, parse, compute, format, input, output };

#if defined(LOAN_BALANCE_STAGE_CLOCK)

// Charges the time since the last change to the stage that ran, and makes
// `next` the one running; returns the one it replaces.
stage enter_stage(stage next);

// The time each stage took, in nanoseconds, one line per stage.
void report_stages(std::FILE* out);

// A stage for the length of a scope; stages nest, and the outer one resumes.
class stage_scope {
public:
    explicit stage_scope(stage inner) : outer_(enter_stage(inner)) {}
    ~stage_scope() { enter_stage(outer_); }
    stage_scope(const stage_scope&) = delete;
    stage_scope& operator=(const stage_scope&) = delete;

private:
    stage outer_;
};

#else

class stage_scope {
public:
    explicit stage_scope(stage) {}
};

#endif

}  // namespace loan_balance

#endif
