// SPDX-License-Identifier: Apache-2.0
// loan_balance for PostgreSQL: the library's balances as SQL functions, one
// row at a time or whole arrays in vector lanes. A long record is stopped by
// statement_timeout, pg_cancel_backend or Ctrl-C in psql: the library asks
// about every millisecond whether an interrupt is pending, and the server's
// own interrupt check raises the error once the library has returned.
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

// Stops the library when the server has an interrupt it may act on now.
// Neither takes a lock nor raises: the error is raised by
// CHECK_FOR_INTERRUPTS outside the library, whose frames are gone by then.
bool no_interrupt_pending(void*) { return !(INTERRUPTS_PENDING_CONDITION() && INTERRUPTS_CAN_BE_PROCESSED()); }

const loan_balance::stop_check server_check{no_interrupt_pending, nullptr};

double balance_of(const loan_balance::loan_record& record) {
    double balance = 0.0;
    // An interrupt that does not end the statement (a configuration reload,
    // say) leaves the record to be started again.
    while (!loan_balance::balance_after_term(record, server_check, balance)) CHECK_FOR_INTERRUPTS();
    return balance;
}

// Records gathered from the arrays and computed at a time: whole windows of
// the library's lanes, and a bounded piece of memory whatever the arrays.
constexpr int chunk_records = 8192;

const char* const argument_names[] = {"principal", "payment", "years", "rate"};

// The number of elements of an argument, which must be a flat array
// without NULLs.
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
// the balances to be written into.
ArrayType* new_balance_array(int count) {
    const std::size_t bytes = ARR_OVERHEAD_NONULLS(1) + static_cast<std::size_t>(count) * sizeof(double);
    auto* result = static_cast<ArrayType*>(palloc0(bytes));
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
    auto* const records =
        static_cast<loan_balance::loan_record*>(palloc(sizeof(loan_balance::loan_record) * chunk_records));
    for (int first = 0; first < count; first += chunk_records) {
        const int held = count - first < chunk_records ? count - first : chunk_records;
        for (int i = 0; i < held; ++i) {
            records[i] = {element<std::int64_t>(arrays[0], first + i), element<std::int64_t>(arrays[1], first + i),
                          element<std::int64_t>(arrays[2], first + i), element<double>(arrays[3], first + i)};
        }
        while (
            !loan_balance::balances_of_records(records, static_cast<std::size_t>(held), balances + first, server_check))
            CHECK_FOR_INTERRUPTS();
    }
    pfree(records);
    PG_RETURN_ARRAYTYPE_P(result);
}
