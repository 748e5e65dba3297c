// SPDX-License-Identifier: Apache-2.0
// loan_balance for PostgreSQL: the library's balances as SQL functions, one
// row at a time or whole arrays in vector lanes. A long record, or a batch
// of them, pauses whenever the server has an interrupt to serve: the library
// returns after its current stretch of work (about 2 ms), with the work kept;
// the server's own CHECK_FOR_INTERRUPTS serves the interrupt, with no frame
// of the library live (it may leave by longjmp: a cancel, a timeout, a
// termination, a lost client end the statement there); and the work goes on
// from where it paused. So nothing another session waits on (a barrier of
// its DROP DATABASE, a parallel worker's message) waits for a record.
//
// No object with a destructor may live in a frame that can ereport: ereport
// leaves by longjmp, which skips destructors. The progresses are plain bytes.
#include <loan_balance.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include "postgres.h"

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "miscadmin.h"
#include "utils/array.h"
#include "utils/builtins.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(loan_balance_row);
PG_FUNCTION_INFO_V1(loan_balance_text);
PG_FUNCTION_INFO_V1(loan_balance_arrays);
}

namespace {

// Pauses whenever the server has an interrupt it can serve now: a cancel
// (statement_timeout, pg_cancel_backend, Ctrl-C in psql), a termination, a
// lost client, a barrier another session's CREATE or DROP DATABASE sends, a
// request to log memory contexts, a parallel worker's message. The library
// pauses only after a stretch of work, so every pause has moved the record
// on. Neither takes a lock nor raises.
bool no_interrupt_to_serve(void*) { return !(INTERRUPTS_PENDING_CONDITION() && INTERRUPTS_CAN_BE_PROCESSED()); }

const loan_balance::stop_check server_check{no_interrupt_to_serve, nullptr};

// Serves the interrupts the library paused for, between its calls; may
// leave by longjmp, which the progresses, plain bytes, do not mind.
void serve_interrupts() { CHECK_FOR_INTERRUPTS(); }

double balance_of(const loan_balance::loan_record& record) {
    loan_balance::balance_progress progress;
    loan_balance::begin_balance(record, progress);
    double balance = 0.0;
    while (!loan_balance::continue_balance(progress, server_check, balance)) serve_interrupts();
    return balance;
}

void compute_batch(const loan_balance::loan_record* records, std::size_t count, double* balances) {
    loan_balance::balances_progress progress;
    loan_balance::begin_balances(records, count, balances, progress);
    while (!loan_balance::continue_balances(progress, server_check)) serve_interrupts();
}

const char* const argument_names[] = {"principal", "payment", "years", "rate"};

// The number of elements of an argument, which must be a flat array
// without NULLs. Its lower bound plays no part: elements pair by position.
int flat_length(ArrayType* array, int argument) {
    const char* const name = argument_names[argument];
    if (ARR_NDIM(array) > 1)
        ereport(ERROR, (errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
                        errmsg("loan_balances: %s must be an array of one dimension, not %d", name, ARR_NDIM(array))));
    if (array_contains_nulls(array))
        ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("loan_balances: %s holds a NULL", name),
                        errhint("Leave out the loans with NULLs, or fill them in, before calling loan_balances.")));
    return ArrayGetNItems(ARR_NDIM(array), ARR_DIMS(array));
}

template <typename Value>
Value element(ArrayType* array, int index) {
    Value value;
    std::memcpy(&value, ARR_DATA_PTR(array) + static_cast<std::size_t>(index) * sizeof(Value), sizeof value);
    return value;
}

// A one-dimensional float8 array of `count` elements, starting at 1, for
// the balances to be written into: its header is set here, and every
// element is written by the caller, so nothing is zeroed first.
ArrayType* new_balance_array(int count) {
    const std::size_t header = ARR_OVERHEAD_NONULLS(1);
    const std::size_t bytes = header + static_cast<std::size_t>(count) * sizeof(double);
    auto* result = static_cast<ArrayType*>(palloc(bytes));
    std::memset(result, 0, header);
    SET_VARSIZE(result, bytes);
    result->ndim = 1;
    result->dataoffset = 0;
    result->elemtype = FLOAT8OID;
    ARR_DIMS(result)[0] = count;
    ARR_LBOUND(result)[0] = 1;
    return result;
}

}  // namespace

extern "C" Datum loan_balance_row(PG_FUNCTION_ARGS) {
    const loan_balance::loan_record record{PG_GETARG_INT64(0), PG_GETARG_INT64(1), PG_GETARG_INT64(2),
                                           PG_GETARG_FLOAT8(3)};
    PG_RETURN_FLOAT8(balance_of(record));
}

extern "C" Datum loan_balance_text(PG_FUNCTION_ARGS) {
    char text[loan_balance::balance_text_capacity];
    const std::size_t length = loan_balance::format_balance(PG_GETARG_FLOAT8(0), text);
    PG_RETURN_TEXT_P(cstring_to_text_with_len(text, static_cast<int>(length)));
}

extern "C" Datum loan_balance_arrays(PG_FUNCTION_ARGS) {
    ArrayType* arrays[4];
    int lengths[4];
    for (int argument = 0; argument < 4; ++argument) {
        arrays[argument] = PG_GETARG_ARRAYTYPE_P(argument);
        lengths[argument] = flat_length(arrays[argument], argument);
    }
    for (int argument = 1; argument < 4; ++argument) {
        if (lengths[argument] != lengths[0])
            ereport(ERROR,
                    (errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR), errmsg("loan_balances: the arrays differ in length"),
                     errdetail("principal has %d elements, %s has %d.", lengths[0], argument_names[argument],
                               lengths[argument])));
    }
    const int count = lengths[0];
    if (count == 0) PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT8OID));
    ArrayType* result = new_balance_array(count);
    auto* const balances = reinterpret_cast<double*>(ARR_DATA_PTR(result));
    constexpr int batch = static_cast<int>(loan_balance::records_per_batch);
    auto* const records = static_cast<loan_balance::loan_record*>(palloc(sizeof(loan_balance::loan_record) * batch));
    for (int first = 0; first < count; first += batch) {
        // A batch of ordinary terms ends before the library would ask, so
        // the server's interrupts are served here, between batches, where
        // no work is lost.
        CHECK_FOR_INTERRUPTS();
        const int held = count - first < batch ? count - first : batch;
        for (int i = 0; i < held; ++i) {
            records[i] = {element<std::int64_t>(arrays[0], first + i), element<std::int64_t>(arrays[1], first + i),
                          element<std::int64_t>(arrays[2], first + i), element<double>(arrays[3], first + i)};
        }
        compute_batch(records, static_cast<std::size_t>(held), balances + first);
    }
    pfree(records);
    PG_RETURN_ARRAYTYPE_P(result);
}
