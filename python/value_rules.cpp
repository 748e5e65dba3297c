// SPDX-License-Identifier: Apache-2.0
#include "value_rules.h"

#include <datetime.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace loan_balance_python {
namespace {

PyObject* math_floor = nullptr;  // math.floor, set once the module is loaded

std::string text_of(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string text_of(long double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.21Lg", value);
    return text;
}

// A whole number in the signed 64-bit range, [-2^63, 2^63), taken exactly;
// else what it is instead: missing (NaN), out of range or a fraction.
template <typename Real>
bool whole_of_real(Real value, std::int64_t& out, bad_value& bad) {
    constexpr Real two_63 = 9223372036854775808.0;
    if (value >= -two_63 && value < two_63 && value == std::trunc(value)) {
        out = static_cast<std::int64_t>(value);
        return true;
    }
    bad.value = text_of(value);
    bad.what = std::isnan(value)                                 ? bad_value::kind::missing
               : std::isinf(value) || std::fabs(value) >= two_63 ? bad_value::kind::out_of_range
                                                                 : bad_value::kind::fraction;
    return false;
}

// An object as a message shows it: its repr, cut short when long, and its type.
std::string repr_of(PyObject* item) {
    std::string shown = "a value";
    if (PyObject* text = PyObject_Repr(item)) {
        if (const char* utf8 = PyUnicode_AsUTF8(text)) shown = utf8;
        Py_DECREF(text);
    }
    PyErr_Clear();
    constexpr std::size_t longest = 60;
    if (shown.size() > longest) shown = shown.substr(0, longest - 3) + "...";
    return shown + " (" + Py_TYPE(item)->tp_name + ")";
}

// None, pandas' NA and NaT, and numpy's masked constant.
bool is_missing(PyObject* item) {
    if (item == Py_None) return true;
    const std::string type = Py_TYPE(item)->tp_name;
    return type == "NAType" || type == "NaTType" || type == "MaskedConstant";
}

// What an object is instead of a number, or nullptr. Bools are integers to
// Python and numpy's durations are integers to numpy: both are asked first.
const char* refusal_of(PyObject* item) {
    if (PyBool_Check(item) || PyArray_IsScalar(item, Bool)) return "a boolean";
    if (PyComplex_Check(item) || PyArray_IsScalar(item, ComplexFloating)) return "a complex number";
    if (PyDate_Check(item) || PyTime_Check(item) || PyArray_IsScalar(item, Datetime)) return "a date or time";
    if (PyDelta_Check(item) || PyArray_IsScalar(item, Timedelta)) return "a duration";
    if (PyUnicode_Check(item) || PyBytes_Check(item) || PyByteArray_Check(item)) return "text";
    if (PyArray_IsScalar(item, Void)) return "raw bytes";
    return nullptr;
}

// The value itself, held while it is read; a 0-d array stands for its one
// value, as numpy's scalars do (once: a 0-d array inside one is no number).
py::object value_of(py::handle item) {
    if (!is_missing(item.ptr()) && PyArray_Check(item.ptr()) &&
        PyArray_NDIM(reinterpret_cast<PyArrayObject*>(item.ptr())) == 0) {
        auto* const array = reinterpret_cast<PyArrayObject*>(item.ptr());
        if (PyObject* scalar = PyArray_ToScalar(PyArray_DATA(array), array))
            return py::reinterpret_steal<py::object>(scalar);
        PyErr_Clear();  // read as the array it is, which no rule takes
    }
    return py::reinterpret_borrow<py::object>(item);
}

bool refused_or_missing(PyObject* item, bad_value& bad) {
    if (is_missing(item)) {
        bad.what = bad_value::kind::missing;
        return true;
    }
    if (const char* refusal = refusal_of(item)) {
        bad.what = bad_value::kind::refused;
        bad.value = repr_of(item);
        bad.refusal = refusal;
        return true;
    }
    return false;
}

// The Python error that reading `item` raised, kept to be raised later from
// an error that names the field: of the same kind where it says the value
// is wrong or out of range, a TypeError for anything else, and as it is
// when it is no fault of the value (Ctrl-C, memory).
bool unreadable(PyObject* item, bad_value& bad) {
    py::error_already_set error;
    bad.what = bad_value::kind::unreadable;
    bad.value = repr_of(item);
    if (error.matches(PyExc_OverflowError))
        bad.raised_as = PyExc_OverflowError;
    else if (error.matches(PyExc_ValueError))
        bad.raised_as = PyExc_ValueError;
    else if (error.matches(PyExc_Exception) && !error.matches(PyExc_MemoryError))
        bad.raised_as = PyExc_TypeError;
    bad.cause = std::move(error);
    return false;
}

bool out_of_range(std::string value, bad_value& bad) {
    bad.what = bad_value::kind::out_of_range;
    bad.value = std::move(value);
    return false;
}

// A Python integer, or anything with __index__.
bool whole_of_index(PyObject* item, std::int64_t& out, bad_value& bad) {
    PyObject* number = PyNumber_Index(item);
    if (number == nullptr) return unreadable(item, bad);
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    const std::string shown = overflow != 0 ? repr_of(number) : std::string();
    Py_DECREF(number);
    if (overflow != 0) return out_of_range(shown, bad);
    out = value;
    return true;
}

// An object's float, by its __float__: Decimal and Fraction round to
// nearest. A value past the doubles' range is out of range here.
bool float_of(PyObject* item, double& out, bad_value& bad) {
    out = PyFloat_AsDouble(item);
    if (out != -1.0 || !PyErr_Occurred()) return true;
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return unreadable(item, bad);
    PyErr_Clear();
    return out_of_range(repr_of(item), bad);
}

// True for the floats whose double value is the float itself.
bool is_double_float(PyObject* item) {
    return PyFloat_Check(item) || (PyArray_IsScalar(item, Floating) && !PyArray_IsScalar(item, LongDouble));
}

}  // namespace

void prepare_value_rules() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    py::object floor = py::module_::import("math").attr("floor");
    math_floor = floor.release().ptr();  // kept for good
}

source_kind kind_of_dtype(PyArray_Descr* dtype, int field) {
    const bool rate = field == rate_field;
    switch (dtype->kind) {
        case 'i': return rate ? source_kind::real : source_kind::signed_integer;
        case 'u': return rate ? source_kind::real : source_kind::unsigned_integer;
        case 'f':
            return PyDataType_ELSIZE(dtype) > static_cast<npy_intp>(sizeof(double)) ? source_kind::long_real
                                                                                    : source_kind::real;
        case 'O': return source_kind::object;
        default: break;
    }
    const std::string name = field_names[field];
    throw py::type_error(name + " must hold " + (rate ? "real numbers" : "whole numbers") + ", but its dtype is " +
                         py::str(reinterpret_cast<PyObject*>(dtype)).cast<std::string>() +
                         "; convert it first, for example with " + (rate ? ".astype('float64')" : ".astype('int64')"));
}

int numpy_type_of(source_kind kind, int field) {
    switch (kind) {
        case source_kind::signed_integer: return NPY_INT64;
        case source_kind::unsigned_integer: return NPY_UINT64;
        case source_kind::real: return NPY_DOUBLE;
        case source_kind::long_real: return NPY_LONGDOUBLE;
        case source_kind::object: return NPY_OBJECT;
    }
    return field == rate_field ? NPY_DOUBLE : NPY_INT64;
}

bool whole_of_double(double value, std::int64_t& out, bad_value& bad) { return whole_of_real(value, out, bad); }

bool whole_of_long_double(long double value, std::int64_t& out, bad_value& bad) {
    return whole_of_real(value, out, bad);
}

bool rate_of_long_double(long double value, double& out, bad_value& bad) {
    const double rounded = static_cast<double>(value);
    if (std::isinf(rounded) && !std::isinf(value)) return out_of_range(text_of(value), bad);
    out = rounded;
    return true;
}

bool whole_of_object(py::handle given, std::int64_t& out, bad_value& bad) {
    const py::object value = value_of(given);
    PyObject* const item = value.ptr();
    if (refused_or_missing(item, bad)) return false;
    if (PyIndex_Check(item)) return whole_of_index(item, out, bad);
    if (PyArray_IsScalar(item, LongDouble)) return whole_of_long_double(PyArrayScalar_VAL(item, LongDouble), out, bad);
    double approximate = 0.0;
    if (!float_of(item, approximate, bad)) return false;
    if (is_double_float(item)) return whole_of_double(approximate, out, bad);
    // Any other number must have an exact value of its own, as Decimals and
    // Fractions have: a float made by __float__ alone may have rounded a
    // fraction away.
    if (!PyObject_HasAttrString(item, "as_integer_ratio")) {
        bad.what = bad_value::kind::inexact;
        bad.value = repr_of(item);
        return false;
    }
    // Decimal, Fraction and the like: whole only when the exact value is,
    // which its float may not show.
    if (std::isnan(approximate)) {
        bad.what = bad_value::kind::missing;
        return false;
    }
    if (std::isinf(approximate)) return out_of_range(repr_of(item), bad);
    // Whole when equal to its floor. Not by its ratio: Decimal("1e-999999999")
    // has a denominator of a billion digits, which would take hours to make.
    const py::object floor = py::reinterpret_steal<py::object>(PyObject_CallOneArg(math_floor, item));
    if (!floor) return unreadable(item, bad);
    const int whole = PyObject_RichCompareBool(item, floor.ptr(), Py_EQ);
    if (whole < 0) return unreadable(item, bad);
    if (whole == 0) {
        bad.what = bad_value::kind::fraction;
        bad.value = repr_of(item);
        return false;
    }
    if (whole_of_index(floor.ptr(), out, bad)) return true;
    bad.value = repr_of(item);
    return false;
}

bool rate_of_object(py::handle given, double& out, bad_value& bad) {
    const py::object value = value_of(given);
    PyObject* const item = value.ptr();
    if (refused_or_missing(item, bad)) return false;
    if (PyIndex_Check(item)) {
        const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item));
        if (!number) return unreadable(item, bad);
        out = PyLong_AsDouble(number.ptr());  // rounded to nearest
        if (out == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return unreadable(item, bad);
            PyErr_Clear();
            return out_of_range(repr_of(number.ptr()), bad);
        }
        return true;
    }
    if (PyArray_IsScalar(item, LongDouble)) return rate_of_long_double(PyArrayScalar_VAL(item, LongDouble), out, bad);
    if (!float_of(item, out, bad)) return false;
    if (std::isinf(out) && !is_double_float(item) && PyObject_HasAttrString(item, "as_integer_ratio")) {
        // An exact type's float is infinite for an infinity, or for a finite
        // value past the doubles, which does not equal one.
        const py::float_ infinity(out);
        const int infinite = PyObject_RichCompareBool(item, infinity.ptr(), Py_EQ);
        if (infinite == 0) return out_of_range(repr_of(item), bad);
        PyErr_Clear();
    }
    return true;
}

void raise_bad_value(bad_value& bad, const std::string& where) {
    const std::string name = field_names[bad.field];
    const std::string how = bad.field == rate_field ? ".astype('float64')" : ".astype('int64')";
    switch (bad.what) {
        case bad_value::kind::missing:
            throw py::value_error(name + " holds a missing value" + where +
                                  "; drop or fill missing values first, then convert with " + how);
        case bad_value::kind::fraction:
            throw py::value_error(name + " holds " + bad.value + where +
                                  ", which is not a whole number; round it as you mean to, then convert with " + how);
        case bad_value::kind::out_of_range: {
            const std::string range = bad.field == rate_field ? "the range of a double" : "the signed 64-bit range";
            PyErr_SetString(PyExc_OverflowError, (name + " holds " + bad.value + where + ", outside " + range).c_str());
            throw py::error_already_set();
        }
        case bad_value::kind::inexact:
            throw py::type_error(name + " holds " + bad.value + where +
                                 ", which has no exact value to be whole: give an integer, or a float, Decimal or "
                                 "Fraction whose value is whole, or convert with " +
                                 how);
        case bad_value::kind::refused:
            throw py::type_error(name + " holds " + bad.value + where + ", which is " + bad.refusal +
                                 ", not a number; convert with " + how);
        case bad_value::kind::unreadable:
            if (bad.raised_as == nullptr) {
                bad.cause->restore();
                throw py::error_already_set();
            }
            py::raise_from(*bad.cause, bad.raised_as,
                           (name + " holds " + bad.value + where +
                            ", which could not be read as a number: " + py::str(bad.cause->value()).cast<std::string>())
                               .c_str());
            throw py::error_already_set();
    }
    throw py::value_error(name + " holds a value it cannot take" + where);
}

}  // namespace loan_balance_python
