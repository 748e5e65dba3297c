// SPDX-License-Identifier: Apache-2.0
// loan_balance: what is still owed at the end of a loan's term.
//
// The balance is stepped month by month in IEEE doubles, interest first and
// payment second, every operation rounded on its own (never fused). This
// header needs C++17 and nothing else: its functions are compiled into the
// library, which brings its own rounding rules.
#ifndef LOAN_BALANCE_H
#define LOAN_BALANCE_H

#include <cstddef>
#include <cstdint>

namespace loan_balance {

struct loan_record {
    std::int64_t principal;  // owed at the start, whole units of money
    std::int64_t payment;    // paid at the end of every month
    std::int64_t years;      // length of the term
    double rate;             // yearly interest in percent (6 means 6 %)
};

// The balance after years * 12 months. A term with no months (zero or
// negative years) gives back the principal.
double balance_after_term(const loan_record& record);

// The balances of `count` records, in order: balances[i] is bit for bit what
// balance_after_term(records[i]) gives. Records with terms of up to a few
// hundred years are stepped side by side in vector lanes, many times faster
// than one at a time. The arrays must not overlap.
void balances_of_records(const loan_record* records, std::size_t count, double* balances);

// Records a caller gathers and computes at a time when a book is larger:
// whole windows of the lanes, so that no part window spans more terms, and
// a bounded piece of memory whatever the book. read_book hands its records
// to `take` in runs of at most this many.
inline constexpr std::size_t records_per_batch = 4096;

// A way to stop long work early, for callers that must stay responsive: an
// interpreter's Ctrl-C, a database's cancel. A term of billions of years can
// take a minute. The library calls keep_going(context) from the calling
// thread after each stretch of about 2 ms of work, never more often, and
// ends the call at once when it answers false (or pauses it: see
// continue_balance below). The work is counted afresh in each call: a call
// that finishes within one stretch (a batch of ordinary terms does) never
// asks, so a caller that splits a book into batches looks at its own flags
// between them too.
//
// Exceptions: keep_going, fill and take (below) may throw. The exception
// passes through the library to the caller unchanged, nothing is leaked,
// and the outputs are then as after a stop. The library throws nothing of
// its own but std::bad_alloc, from read_book, which takes its buffers from
// the heap. A callback must not leave by longjmp (PostgreSQL's ereport, for
// one): read_book's buffers would be lost.
struct stop_check {
    bool (*keep_going)(void* context);
    void* context;
};

// balance_after_term, asking `check` as it goes. True, with `balance` set,
// when the term is done; false, with `balance` untouched, when the check
// said stop. A finished balance is bit for bit the one without a check.
[[nodiscard]] bool balance_after_term(const loan_record& record, const stop_check& check, double& balance);

// balances_of_records, asking `check` as it goes. True when every balance is
// set; false when the check said stop, and then which balances were written
// is unspecified.
[[nodiscard]] bool balances_of_records(const loan_record* records, std::size_t count, double* balances,
                                       const stop_check& check);

// Long work that pauses and goes on, for a caller that must serve its own
// interrupts while a record of a long term, or a batch of them, is computed
// (a database server, say, whose interrupts other sessions wait on). The
// caller begins the work, then continues it until it is done. Each continue
// works until `check` says stop, which here is a pause: it returns false
// with everything done so far kept in the progress, and the next continue
// goes on from there, bit for bit as if it had never paused, computing
// nothing twice. Between the calls no frame of the library is live: the
// caller may do anything there, leave by longjmp included. A progress is
// plain bytes, laid out by the library: it may be copied, kept anywhere and
// dropped at any time, with nothing to release.
struct balance_progress {
    alignas(16) unsigned char state[128];
};

// Begins the balance of `record`; a term that needs no long work (up to
// 4096 months, or one the library answers at once) is done here.
void begin_balance(const loan_record& record, balance_progress& progress);

// Goes on with it: true, with `balance` set, once the term is done; false,
// with `balance` untouched, at a pause.
[[nodiscard]] bool continue_balance(balance_progress& progress, const stop_check& check, double& balance);

// The same for a batch: the balances of `count` records into `balances`, as
// balances_of_records gives them. The records and the balances are the
// caller's, kept until the work is done; at a pause, which balances are
// written yet is unspecified.
struct balances_progress {
    alignas(16) unsigned char state[256];
};

void begin_balances(const loan_record* records, std::size_t count, double* balances, balances_progress& progress);

// Goes on with it: true once every balance is set; false at a pause.
[[nodiscard]] bool continue_balances(balances_progress& progress, const stop_check& check);

// True for the record that ends a run: the three integers sum to zero
// (wrapping on overflow) and the rate is not greater than zero (NaN counts).
bool is_terminating_record(const loan_record& record);

// Reading records from text exactly as the program reads its input: four
// numbers a record, as scanf's "%lld%lld%lld%lf" reads them in the C locale,
// up to and including the record that ends a run.
//
// The text comes from `fill`, which writes up to `capacity` bytes at `buffer`
// and returns how many; 0 means the text has ended, and it is not asked
// again. fill is asked again only once every byte it gave before has been
// read, so when read_book returns, the bytes fill gave past `offset` (below)
// are the tail of its last fill: a caller that goes on reading the text
// starts again from there. The records go to `take` in order, in runs of up
// to records_per_batch; the pointer is good for that call only. `take`
// returns false to stop.
struct text_source {
    std::size_t (*fill)(void* context, unsigned char* buffer, std::size_t capacity);
    void* context;
};

struct record_sink {
    bool (*take)(void* context, const loan_record* records, std::size_t count);
    void* context;
};

enum class read_end : unsigned char {
    terminated,  // a record that ends a run was read; it is not given to take
    text_ended,  // the text ended between records, with none that ends a run
    unfinished,  // the text ended inside a record
    malformed,   // the text held something that is not the next number
    stopped,     // take returned false
};

struct read_outcome {
    read_end end;
    std::uint64_t records;  // given to take
    // Bytes from the start of the text: where the unfinished or malformed
    // record's first number begins, else where reading stopped.
    std::uint64_t offset;
};

read_outcome read_book(const text_source& text, const record_sink& sink);

// read_book, giving `take` no more than `most_records` records in all: once
// that many are taken it stops as if take had said stop, with `offset` just
// past the last of them, and asks fill for nothing more. A caller that reads
// a book a piece at a time so knows where each piece ends.
read_outcome read_book(const text_source& text, const record_sink& sink, std::uint64_t most_records);

// Room format_balance needs at out: it stores whole 8-byte words, so it may
// write past the end of the text, up to this many bytes in all.
inline constexpr std::size_t balance_text_capacity = 16;

// The longest text format_balance writes, such as "-1.23457e-100".
inline constexpr std::size_t longest_balance_text = 13;

// The former name of balance_text_capacity, kept for this release.
[[deprecated("use balance_text_capacity")]] inline constexpr std::size_t max_balance_text = balance_text_capacity;

// Writes the balance as a stream writes a double by default (six significant
// digits, %g style), with every NaN as "nan". Returns the length, at most
// longest_balance_text; out must hold balance_text_capacity bytes. No
// terminator and no line feed is written.
std::size_t format_balance(double balance, char* out);

}  // namespace loan_balance

#endif
