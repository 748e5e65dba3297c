// SPDX-License-Identifier: Apache-2.0
// The one rule every value of a book follows, whether an array's dtype
// holds it or a Python object does:
//   principal, payment and years are whole numbers in the signed 64-bit
//   range, taken exactly from any integer, float, longdouble, Decimal or
//   Fraction; rate is any real number, rounded once to the nearest double;
//   a missing or masked value raises ValueError, and so does a fraction;
//   a value out of range raises OverflowError; a bool, a complex number, a
//   date, a time, a duration, text or raw bytes raises TypeError, and so
//   does, where a whole number is due, an object with no exact value (one
//   with __float__ alone). A 0-d array is its one value.
#ifndef LOAN_BALANCE_PYTHON_VALUE_RULES_H
#define LOAN_BALANCE_PYTHON_VALUE_RULES_H

#include "numpy_api.h"

#include <cstdint>
#include <optional>
#include <string>

namespace loan_balance_python {

namespace py = pybind11;

inline constexpr int field_count = 4;
inline constexpr int rate_field = 3;
inline constexpr const char* field_names[field_count] = {"principal", "payment", "years", "rate"};

// A value that cannot go into a record, found while a book is gathered,
// perhaps with the GIL released: raised once the GIL is back.
struct bad_value {
    enum class kind { missing, fraction, out_of_range, refused, inexact, unreadable } what = kind::missing;
    int field = 0;
    std::int64_t record = 0;  // in the broadcast book, in C order
    std::string value;        // the value as text, where there is one
    std::string refusal;      // refused: what the value is instead of a number
    // unreadable: the exception that reading the value raised, and the type
    // to raise in its place (none: raised as it is, as KeyboardInterrupt is).
    std::optional<py::error_already_set> cause;
    PyObject* raised_as = nullptr;
};

// Prepares what the object rules look up; needs the GIL, once.
void prepare_value_rules();

// What an array's dtype is read as, or why it cannot be.
enum class source_kind { signed_integer, unsigned_integer, real, long_real, object };
source_kind kind_of_dtype(PyArray_Descr* dtype, int field);
int numpy_type_of(source_kind kind, int field);

// Each gives a field's value, or false with `bad` filled in but for its
// field and record, which the caller knows.
bool whole_of_double(double value, std::int64_t& out, bad_value& bad);
bool whole_of_long_double(long double value, std::int64_t& out, bad_value& bad);
bool rate_of_long_double(long double value, double& out, bad_value& bad);
// Objects need the GIL.
bool whole_of_object(py::handle item, std::int64_t& out, bad_value& bad);
bool rate_of_object(py::handle item, double& out, bad_value& bad);

// Raises `bad` as its rule says, naming the field and `where`, such as
// " at index 3" (empty for a scalar). Needs the GIL.
[[noreturn]] void raise_bad_value(bad_value& bad, const std::string& where);

}  // namespace loan_balance_python

#endif
