// SPDX-License-Identifier: Apache-2.0
// Work counted as it is done, so that a caller's stop_check is asked at a
// steady pace: often enough to stop within milliseconds, seldom enough that
// books of ordinary terms never notice it.
#ifndef LOAN_BALANCE_CORE_WORK_METER_H
#define LOAN_BALANCE_CORE_WORK_METER_H

#include <loan_balance.h>

#include <cstdint>

namespace loan_balance {

// Work is counted in units of about a nanosecond, as measured on every kind
// of long term: a month stepped in doubles is one without a payment and two
// with one (a multiply, and a subtract that waits for it), a level crossed
// by a walk two, a month of a group of lanes three. The stretch between
// asks comes to about 2 ms on every kind (bench/long_terms_bench --stretches).
inline constexpr std::uint64_t work_between_asks = std::uint64_t{1} << 21;  // about 2 ms

struct work_meter {
    const stop_check* check;  // nullptr: the work never stops
    std::uint64_t since_asked;
    bool stopped;
};

inline work_meter unstoppable() { return {nullptr, 0, false}; }

inline work_meter asking(const stop_check& check) { return {&check, 0, false}; }

// Counts `work` units done. False once the check has said stop: the caller
// then ends its work at once, keeping what it has done where it can go on
// from it later (a pause), or dropping it (a stop).
inline bool keep_going(work_meter& meter, std::uint64_t work) {
    if (meter.check == nullptr) return true;
    meter.since_asked += work;
    if (meter.since_asked >= work_between_asks && !meter.stopped) {
        meter.since_asked = 0;
        meter.stopped = !meter.check->keep_going(meter.check->context);
    }
    return !meter.stopped;
}

}  // namespace loan_balance

#endif
