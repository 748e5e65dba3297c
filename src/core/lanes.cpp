// SPDX-License-Identifier: Apache-2.0
#include "core/lanes.h"

#include <loan_balance.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "core/balance.h"
#include "core/lane_levels.h"
#include "core/work_meter.h"
#include "platform/platform.h"

namespace loan_balance {
namespace {

// A group's records, lane by lane, aligned to the widest vector, so that no
// lane vector's load or store spans two cache lines.
template <class shape>
struct alignas(64) record_group {
    double balances[shape::group];
    double factors[shape::group];
    double payments[shape::group];
    double rates[shape::group];  // gathered, then turned into factors all at once
};

// Eight bytes stored from, or loaded into, an integer register.
LOAN_BALANCE_ALWAYS_INLINE void store_bits(double* to, std::uint64_t bits) { std::memcpy(to, &bits, sizeof bits); }

LOAN_BALANCE_ALWAYS_INLINE std::uint64_t bits_at(const double* from) {
    std::uint64_t bits;
    std::memcpy(&bits, from, sizeof bits);
    return bits;
}

// The work between two groups, a lane at a time: the balance of the group
// before goes out to its record's place, and a record of the group after
// comes into the same lane of the same buffer. Done inside the months of the
// group between them, it runs beside the vector chains, which leave the
// loads, stores and integer units idle.
template <class shape>
struct lane_handover {
    const loan_record* records;
    const std::uint16_t* finished;  // the order of the group whose balances the buffer holds
    std::size_t finished_members;
    const std::uint16_t* next;  // the order of the group the buffer is to hold
    std::size_t next_members;
    record_group<shape>* buffer;
    double* balances;
    std::size_t lane;  // lanes handed over so far
};

// Inside the months' loop: a call there would spill every chain. Where a
// value pushed out of its register is read back as a memory operand (x86),
// losing a vector register to the conversions costs a load a month, and the
// handover converts principal and payment as it goes. Elsewhere every vector
// register (and on aarch64 every scalar double, which shares them) is the
// chains': the whole numbers are left as they are, in their lanes, and
// converted once the months are over, in vectors (make_group_ready). Doubles
// go through integer registers.
template <class shape>
LOAN_BALANCE_ALWAYS_INLINE void hand_over_lane(lane_handover<shape>& handover) {
    const std::size_t lane = handover.lane++;
    record_group<shape>& buffer = *handover.buffer;
    if (lane < handover.finished_members)
        store_bits(&handover.balances[handover.finished[lane]], bits_at(&buffer.balances[lane]));
    if (lane < handover.next_members) {
        const loan_record& record = handover.records[handover.next[lane]];
        if constexpr (memory_operands) {
            buffer.balances[lane] = static_cast<double>(record.principal);
            buffer.payments[lane] = static_cast<double>(record.payment);
        } else {
            store_bits(&buffer.balances[lane], static_cast<std::uint64_t>(record.principal));
            store_bits(&buffer.payments[lane], static_cast<std::uint64_t>(record.payment));
        }
        store_bits(&buffer.rates[lane], bits_at(&record.rate));
    } else {
        // An empty lane stays 0, whole or double: a rate of 0 is a factor of exactly 1.
        store_bits(&buffer.balances[lane], 0);
        store_bits(&buffer.payments[lane], 0);
        store_bits(&buffer.rates[lane], 0);
    }
}

// Steps every lane of the group the same number of months: no lane waits on
// a mask, and a lane whose term is over holds its balance. Each month is two
// roundings, as step_month makes them. Inlined into each level's own
// function, which compiles it for the level's unit.
template <class shape, typename vector>
LOAN_BALANCE_ALWAYS_INLINE void step_group_in(record_group<shape>& group, std::int64_t months,
                                              lane_handover<shape>& shared) {
    static_assert(sizeof(vector) == shape::lanes * sizeof(double));
    constexpr std::size_t chains = shape::chains, lanes = shape::lanes;
    // A copy the compiler can keep in registers: stores of balances through
    // the shared one could, for all it knows, change it.
    lane_handover<shape> handover = shared;
    vector balance[chains], factor[chains], payment[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        std::memcpy(&balance[c], group.balances + c * lanes, sizeof balance[c]);
        std::memcpy(&factor[c], group.factors + c * lanes, sizeof factor[c]);
        std::memcpy(&payment[c], group.payments + c * lanes, sizeof payment[c]);
    }
    for (std::int64_t month = 0; month < months; ++month) {
        for (std::size_t c = 0; c < chains; ++c) {
            const vector grown = balance[c] * factor[c];
            balance[c] = grown - payment[c];
        }
        if (handover.lane < shape::group) hand_over_lane(handover);
    }
    for (std::size_t c = 0; c < chains; ++c) std::memcpy(group.balances + c * lanes, &balance[c], sizeof balance[c]);
    shared.lane = handover.lane;
}

// The records handed over into a group made ready to step, all at once, in
// the level's vectors: the factors' divisions, and where the handover left
// them whole, the principals' and payments' conversions, each rounding as
// begin_record's does.
template <class shape>
LOAN_BALANCE_ALWAYS_INLINE void make_group_ready_in(record_group<shape>& group) {
    for (std::size_t lane = 0; lane < shape::group; ++lane) {
        if constexpr (!memory_operands) {
            group.balances[lane] = static_cast<double>(static_cast<std::int64_t>(bits_at(&group.balances[lane])));
            group.payments[lane] = static_cast<double>(static_cast<std::int64_t>(bits_at(&group.payments[lane])));
        }
        group.factors[lane] = monthly_factor(group.rates[lane]);
    }
}

// Each level: its shape, and its two kernels compiled for its unit by the
// level's target attribute (platform.h), which no template can carry, and
// which no parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LOAN_BALANCE_LANES_OF_LEVEL(name, level_shape, level_target)                                                 \
    struct name {                                                                                                    \
        using shape = level_shape;                                                                                   \
        LOAN_BALANCE_NOINLINE level_target static void step_group(record_group<shape>& group, std::int64_t months,   \
                                                                  lane_handover<shape>& handover) {                  \
            step_group_in<shape, lane_vector<shape::lanes>::type>(group, months, handover);                          \
        }                                                                                                            \
        level_target static void make_group_ready(record_group<shape>& group) { make_group_ready_in<shape>(group); } \
    };
// NOLINTEND(bugprone-macro-parentheses)

#if defined(LOAN_BALANCE_LEVEL_AVX512)
LOAN_BALANCE_LANES_OF_LEVEL(avx512_lanes, avx512_shape, LOAN_BALANCE_LEVEL_AVX512)
#endif
#if defined(LOAN_BALANCE_LEVEL_AVX2)
LOAN_BALANCE_LANES_OF_LEVEL(avx2_lanes, avx2_shape, LOAN_BALANCE_LEVEL_AVX2)
#endif
#if defined(LOAN_BALANCE_LEVEL_BASELINE)
LOAN_BALANCE_LANES_OF_LEVEL(baseline_lanes, baseline_shape, LOAN_BALANCE_LEVEL_BASELINE)
#endif
#if defined(LOAN_BALANCE_LEVEL_GENERIC)
LOAN_BALANCE_LANES_OF_LEVEL(generic_lanes, generic_shape, LOAN_BALANCE_LEVEL_GENERIC)
#endif
#undef LOAN_BALANCE_LANES_OF_LEVEL

// The lanes a group's months left to hand over, and the records gathered
// made ready to step.
template <class level>
void finish_handover(lane_handover<typename level::shape>& handover) {
    while (handover.lane < level::shape::group) hand_over_lane(handover);
    level::make_group_ready(*handover.buffer);
}

// A factor of 1 and no payment hold a lane's balance as it is, whatever it
// is (x * 1 - 0 is x), while the rest of the group steps on.
template <class shape>
void hold_lane(record_group<shape>& group, std::size_t lane) {
    group.factors[lane] = 1.0;
    group.payments[lane] = 0.0;
}

// Lanes of a group run together, so records go into groups by term: a
// window's short terms are put in order of years first, by counting, which
// costs far less than comparing. The order is longest first, so that the
// window's last group, the one left part empty, is the quickest.
static_assert(lanes_window_size <= std::numeric_limits<std::uint16_t>::max(),
              "a window's indices and counts are 16 bits");
// Lanes step every month of terms up to longest_lane_years (balance.h).
constexpr std::int64_t longest_stepped_years = longest_lane_years;

// Records of one term come in runs (a book of thirty-year loans is one run),
// and a single counter per term makes each record's count wait on the one
// before it, through memory. Two counters per term, taken in turn, halve
// that wait (on thirty-year records, a tenth of the lanes' time); more cost
// books of mixed terms their longer running sum.
constexpr std::size_t counters_per_term = 2;
constexpr std::size_t sort_slots = static_cast<std::size_t>(longest_stepped_years) * counters_per_term;

// The first of a term's slots, for years in [1, longest_stepped_years]:
// longest first. A term's slots lie in a row, one for each counter, and the
// i-th record of a window takes that of counter i % counters_per_term.
std::size_t first_slot(std::int64_t years) {
    return static_cast<std::size_t>(longest_stepped_years - years) * counters_per_term;
}

// Calls visit(i, counter) for every record of a window, counter being
// i % counters_per_term. Records go a turn of counters_per_term at a time, so
// that each one's counter is a constant and the counts of a turn never wait
// on each other.
template <typename Visit>
void for_each_with_counter(std::size_t count, Visit visit) {
    std::size_t i = 0;
    for (; i + counters_per_term <= count; i += counters_per_term)
        for (std::size_t counter = 0; counter < counters_per_term; ++counter) visit(i + counter, counter);
    for (; i < count; ++i) visit(i, i % counters_per_term);
}

// True when every record of the window has the first one's term, read from
// the counts: such a window (a book of one term) is in order as it stands.
bool all_of_one_term(const loan_record* records, std::size_t count, const std::uint16_t* counts) {
    const std::int64_t years = records[0].years;
    if (years <= 0 || years > longest_stepped_years) return false;
    std::size_t counted = 0;
    for (std::size_t counter = 0; counter < counters_per_term; ++counter)
        counted += counts[first_slot(years) + counter + 1];
    return counted == count;
}

// Where a term's records begin in the window's order, given where each
// slot's records begin: at its first slot's.
std::size_t term_begin(const std::uint16_t* slot_begins, std::int64_t years) { return slot_begins[first_slot(years)]; }

// Steps the group of the window's records order[first, first + members),
// longest term first; a member's lane holds its balance once its term is
// over.
template <class level>
void step_through_terms(const loan_record* records, const std::uint16_t* order, const std::uint16_t* slot_begins,
                        std::size_t first, std::size_t members, record_group<typename level::shape>& group,
                        lane_handover<typename level::shape>& handover) {
    std::int64_t stepped = 0;
    for (std::size_t ended = members; ended > 0;) {
        const std::int64_t years = records[order[first + ended - 1]].years;
        level::step_group(group, years * 12 - stepped, handover);
        stepped = years * 12;
        // The lanes of this term are the last still stepping, from where
        // its records begin or from the group's first lane.
        const std::size_t begin = std::max(term_begin(slot_begins, years), first) - first;
        for (std::size_t lane = begin; lane < ended; ++lane) hold_lane(group, lane);
        ended = begin;
    }
}

// Steps the records in order, a group at a time, in two buffers taken in
// turn: while one group steps, the other buffer gives out the balances of
// the group before it and takes in the records of the group after it.
// Returns the months the groups stepped, each group its longest term's.
template <class level>
std::uint64_t step_groups(const loan_record* records, const std::uint16_t* order, const std::uint16_t* slot_begins,
                          std::size_t count, double* balances) {
    using shape = typename level::shape;
    constexpr std::size_t group_size = shape::group;
    std::uint64_t group_months = 0;
    if (count == 0) return group_months;
    record_group<shape> buffers[2];
    lane_handover<shape> first_in{.records = records,
                                  .finished = order,
                                  .finished_members = 0,
                                  .next = order,
                                  .next_members = std::min(group_size, count),
                                  .buffer = &buffers[0],
                                  .balances = balances,
                                  .lane = 0};
    finish_handover<level>(first_in);
    const std::uint16_t* finished = order;  // the group whose balances the other buffer holds
    std::size_t finished_members = 0;
    std::size_t current = 0;
    for (std::size_t first = 0; first < count; first += group_size, current = 1 - current) {
        const std::size_t members = std::min(group_size, count - first);
        const std::size_t next = first + members;
        const std::size_t next_members = std::min(group_size, count - next);
        record_group<shape>& other = buffers[1 - current];
        lane_handover<shape> between{.records = records,
                                     .finished = finished,
                                     .finished_members = finished_members,
                                     .next = order + next,
                                     .next_members = next_members,
                                     .buffer = &other,
                                     .balances = balances,
                                     .lane = 0};
        step_through_terms<level>(records, order, slot_begins, first, members, buffers[current], between);
        group_months += static_cast<std::uint64_t>(records[order[first]].years) * 12;  // longest first
        finish_handover<level>(between);
        finished = order + first;
        finished_members = members;
    }
    lane_handover<shape> last_out{.records = records,
                                  .finished = finished,
                                  .finished_members = finished_members,
                                  .next = order,
                                  .next_members = 0,
                                  .buffer = &buffers[1 - current],
                                  .balances = balances,
                                  .lane = 0};
    finish_handover<level>(last_out);
    return group_months;
}

// A month of a group of lanes, in the meter's units (work_meter.h): at every
// level a group's chains step side by side in about a month's latency, and
// measured a group's month takes 2.1 to 3.5 ns (AVX-512 the most, plain
// doubles the least), about three units.
constexpr std::uint64_t group_month_work = 3;

// Steps a window's terms of up to longest_stepped_years in lanes, and gives
// those of no months their principal, counting the work on the meter. The
// longer terms are left: they are the long-term engine's, one at a time.
template <class level>
void step_window_lanes(const loan_record* records, std::size_t count, double* balances, work_meter& meter) {
    // Records with years in [1, longest_stepped_years] are stepped here, the
    // longest first. Each is counted in the slot after its own, so that the
    // running sum leaves in starts[slot] where the slot's records go.
    std::uint16_t starts[sort_slots + 1] = {};
    for_each_with_counter(count, [&](std::size_t i, std::size_t counter) {
        const std::int64_t years = records[i].years;
        if (years <= 0) {
            balances[i] = static_cast<double>(records[i].principal);  // no month to step
        } else if (years <= longest_stepped_years) {
            ++starts[first_slot(years) + counter + 1];
        }
    });
    const bool in_order = all_of_one_term(records, count, starts);
    for (std::size_t slot = 1; slot <= sort_slots; ++slot)
        starts[slot] = static_cast<std::uint16_t>(starts[slot] + starts[slot - 1]);
    std::uint16_t slot_begins[sort_slots + 1];
    std::memcpy(slot_begins, starts, sizeof slot_begins);
    std::uint16_t order[lanes_window_size];
    if (in_order) {
        for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint16_t>(i);
    } else {
        for_each_with_counter(count, [&](std::size_t i, std::size_t counter) {
            const std::int64_t years = records[i].years;
            if (years > 0 && years <= longest_stepped_years)
                order[starts[first_slot(years) + counter]++] = static_cast<std::uint16_t>(i);
        });
    }
    const std::uint64_t group_months =
        step_groups<level>(records, order, slot_begins, slot_begins[sort_slots], balances);
    keep_going(meter, group_months * group_month_work);
}

using window_lanes = void (*)(const loan_record*, std::size_t, double*, work_meter&);

// The level's lanes, or nullptr where this build has no such level.
window_lanes lanes_of(vector_level level) {
    switch (level) {
#if defined(LOAN_BALANCE_LEVEL_AVX512)
        case vector_level::avx512: return step_window_lanes<avx512_lanes>;
#endif
#if defined(LOAN_BALANCE_LEVEL_AVX2)
        case vector_level::avx2: return step_window_lanes<avx2_lanes>;
#endif
#if defined(LOAN_BALANCE_LEVEL_BASELINE)
        case vector_level::baseline: return step_window_lanes<baseline_lanes>;
#endif
#if defined(LOAN_BALANCE_LEVEL_GENERIC)
        case vector_level::generic: return step_window_lanes<generic_lanes>;
#endif
        default: return nullptr;
    }
}

bool machine_runs([[maybe_unused]] vector_level level) {
#if defined(LOAN_BALANCE_LEVELS_AT_RUN_TIME)
    if (level == vector_level::avx512) return machine_has_avx512();
    if (level == vector_level::avx2) return machine_has_avx2();
#endif
    return true;  // any other level a build has is its target's own
}

// The machine's level, found on each call: a look at the processor's
// features, read once at start, a few nanoseconds a batch. (Kept instead, it
// would need an atomic, whose clang build brings in the C++ runtime.)
window_lanes chosen_lanes() { return lanes_of(chosen_level()); }

// Where a batch stands: the window in hand, whose lanes come first and whose
// long terms follow one by one, the one under way kept with its progress.
struct batch_progress {
    const loan_record* records;
    std::size_t count;
    double* balances;
    window_lanes lanes;
    std::size_t window;  // the first record of the window in hand
    std::size_t next;    // once its lanes are done: its next record to look at for a long term
    bool lanes_done;
    bool term_begun;  // the record at `next` has its long term under way, in `term`
    long_term_progress term;
};

static_assert(sizeof(batch_progress) <= sizeof(balances_progress::state) &&
                  alignof(batch_progress) <= alignof(balances_progress),
              "a batch's progress fits the caller's bytes");
static_assert(std::is_trivially_copyable_v<batch_progress> && std::is_trivially_destructible_v<batch_progress>,
              "a batch's progress is plain values, which the caller may copy and drop");

batch_progress begin_batch(const loan_record* records, std::size_t count, double* balances, window_lanes lanes) {
    return {records, count, balances, lanes, 0, 0, false, false, {}};
}

// Goes on with the batch until it is done (true) or the meter says stop
// (false), the work done kept: each window's lanes, then its long terms.
bool continue_batch(batch_progress& batch, work_meter& meter) {
    for (; batch.window < batch.count; batch.window += lanes_window_size, batch.lanes_done = false, batch.next = 0) {
        const loan_record* const records = batch.records + batch.window;
        double* const balances = batch.balances + batch.window;
        const std::size_t count = std::min(lanes_window_size, batch.count - batch.window);
        if (!batch.lanes_done) {
            batch.lanes(records, count, balances, meter);
            batch.lanes_done = true;
            if (meter.stopped) return false;
        }
        for (; batch.next < count; ++batch.next) {
            if (records[batch.next].years <= longest_stepped_years) continue;
            if (!batch.term_begun) {
                batch.term = begin_record(records[batch.next]);
                batch.term_begun = true;
            }
            if (!continue_long_term(batch.term, meter)) return false;
            balances[batch.next] = batch.term.balance;
            batch.term_begun = false;
            if (meter.stopped) {  // as the term ended: the next call goes on after it
                ++batch.next;
                return false;
            }
        }
    }
    return true;
}

batch_progress& batch_in(balances_progress& progress) {
    return *std::launder(reinterpret_cast<batch_progress*>(progress.state));
}

}  // namespace

const char* name_of(vector_level level) {
    switch (level) {
        case vector_level::avx512: return "avx512";
        case vector_level::avx2: return "avx2";
        case vector_level::baseline: return "baseline";
        case vector_level::generic: return "generic";
    }
    return "?";
}

bool level_runs_here(vector_level level) { return lanes_of(level) != nullptr && machine_runs(level); }

vector_level chosen_level() {
    for (const vector_level level : every_vector_level)
        if (level_runs_here(level)) return level;
    return vector_level::generic;  // not reached: every build has a level
}

bool balances_at_level(vector_level level, const loan_record* records, std::size_t count, double* balances,
                       work_meter& meter) {
    batch_progress batch = begin_batch(records, count, balances, lanes_of(level));
    return continue_batch(batch, meter);
}

void begin_balances(const loan_record* records, std::size_t count, double* balances, balances_progress& progress) {
    // Copied in, as plain values are: no placement new, whose cleanup, were
    // the begin to throw, would bring the C++ runtime into the program.
    const batch_progress batch = begin_batch(records, count, balances, chosen_lanes());
    std::memcpy(progress.state, &batch, sizeof batch);
}

bool continue_balances(balances_progress& progress, const stop_check& check) {
    work_meter meter = asking(check);
    return continue_batch(batch_in(progress), meter);
}

void balances_of_records(const loan_record* records, std::size_t count, double* balances) {
    work_meter never = unstoppable();
    batch_progress batch = begin_batch(records, count, balances, chosen_lanes());
    continue_batch(batch, never);
}

bool balances_of_records(const loan_record* records, std::size_t count, double* balances, const stop_check& check) {
    work_meter meter = asking(check);
    batch_progress batch = begin_batch(records, count, balances, chosen_lanes());
    return continue_batch(batch, meter);  // a pause, never gone on with, is a stop
}

}  // namespace loan_balance
