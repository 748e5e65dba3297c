// SPDX-License-Identifier: Apache-2.0
#include "book_arguments.h"

#include "numpy_api.h"
#include "signal_watch.h"
#include "value_rules.h"

#include <loan_balance.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loan_balance_python {
namespace {

using loan_balance::loan_record;

// numpy's masked arrays, looked up once and kept for the life of the process.
struct masked_array_types {
    py::object masked_array;  // numpy.ma.MaskedArray
    py::object nomask;        // numpy.ma.nomask: a mask that masks nothing
};
const masked_array_types* masked_types = nullptr;

// One argument: its values as an ndarray, which of them are missing (None
// when none can be), and how its values are read.
struct argument {
    py::object values;
    py::object mask = py::none();
    source_kind kind = source_kind::object;
    py::object series_index = py::none();  // a pandas Series' index, else None
};

struct book {
    argument arguments[field_count];
    int dimensions = 0;
    npy_intp shape[NPY_MAXDIMS] = {};
    npy_intp size = 0;
    py::object index = py::none();  // the Series' shared index, which the result takes; else None
};

PyArrayObject* as_array(const py::object& object) { return reinterpret_cast<PyArrayObject*>(object.ptr()); }

py::object as_ndarray(py::handle object) {
    PyObject* array = PyArray_FromAny(object.ptr(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr);
    if (array == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(array);
}

// pandas.Series, when pandas has been imported: a Series argument means it
// has, so pandas is never imported here.
py::object series_type() {
    PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");  // borrowed
    if (pandas == nullptr) return py::none();
    return py::getattr(pandas, "Series", py::none());
}

bool from_pandas(py::handle object) {
    const py::object module = py::getattr(py::type::handle_of(object), "__module__", py::none());
    return py::isinstance<py::str>(module) && module.cast<std::string>().rfind("pandas", 0) == 0;
}

// A pandas masked array (Int64, Float64, boolean and the like): its values
// and its mask as pandas keeps them, read in place. Converting it instead
// would build an array of Python objects as long as the book.
bool read_pandas_masked(py::handle array, argument& into) {
    if (!from_pandas(array) || !py::hasattr(array, "_data") || !py::hasattr(array, "_mask")) return false;
    py::object values = array.attr("_data");
    py::object mask = array.attr("_mask");
    if (!PyArray_Check(values.ptr()) || !PyArray_Check(mask.ptr()) || PyArray_TYPE(as_array(mask)) != NPY_BOOL ||
        !PyArray_SAMESHAPE(as_array(values), as_array(mask)))
        return false;
    into.values = std::move(values);
    into.mask = std::move(mask);
    return true;
}

std::string shape_text(int dimensions, const npy_intp* shape) {
    std::string text = "(";
    for (int d = 0; d < dimensions; ++d) text += (d ? ", " : "") + std::to_string(shape[d]);
    return text + (dimensions == 1 ? ",)" : ")");
}

std::string shape_of(const py::object& array) {
    return shape_text(PyArray_NDIM(as_array(array)), PyArray_DIMS(as_array(array)));
}

// A masked array's mask, in its values' shape: the masks broadcast with the
// values, so one of another shape would reach past them. A mask that
// broadcasts to the values' shape is taken so; any other is refused.
py::object mask_of(py::object mask, const py::object& values, int field) {
    if (PyArray_SAMESHAPE(as_array(mask), as_array(values))) return mask;
    const py::tuple shape = py::getattr(values, "shape");
    try {
        return py::module_::import("numpy").attr("broadcast_to")(mask, shape);
    } catch (const py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
    }
    throw py::value_error(std::string(field_names[field]) + " is a masked array whose mask has shape " +
                          shape_of(mask) + ", which does not fit its values' shape " + shape_of(values));
}

argument argument_of(py::handle given, int field, const py::object& series) {
    argument result;
    py::object source = py::reinterpret_borrow<py::object>(given);
    if (!series.is_none() && py::isinstance(given, series)) {
        result.series_index = given.attr("index");
        source = given.attr("array");
    }
    if (read_pandas_masked(source, result)) {
    } else if (py::isinstance(given, masked_types->masked_array)) {
        result.values = as_ndarray(given.attr("data"));
        py::object mask = given.attr("mask");
        if (!mask.is(masked_types->nomask)) result.mask = mask_of(as_ndarray(mask), result.values, field);
    } else {
        result.values = as_ndarray(given);
    }
    result.kind = kind_of_dtype(PyArray_DESCR(as_array(result.values)), field);
    return result;
}

// pandas pairs Series by label, so Series given together must share one
// index; the result is a Series on it, which needs the book to be as long.
void pair_series(book& b) {
    int first = -1;
    for (int field = 0; field < field_count; ++field) {
        const py::object& index = b.arguments[field].series_index;
        if (index.is_none()) continue;
        if (first < 0) {
            first = field;
            b.index = index;
        } else if (!index.attr("equals")(b.index).cast<bool>()) {
            const std::string one = field_names[first], other = field_names[field];
            throw py::value_error(one + " and " + other +
                                  " are pandas Series on different indexes, and pandas pairs values by label, not "
                                  "by position: align them first, for example with " +
                                  other + ".reindex(" + one + ".index), or take both as columns of one DataFrame");
        }
    }
    if (first >= 0 && (b.dimensions != 1 || static_cast<std::size_t>(b.shape[0]) != py::len(b.index)))
        throw py::value_error(std::string(field_names[first]) + " is a pandas Series of " +
                              std::to_string(py::len(b.index)) + " values, but the arguments broadcast to shape " +
                              shape_text(b.dimensions, b.shape) +
                              "; a Series pairs only with values of its own length");
}

book book_of(py::handle principal, py::handle payment, py::handle years, py::handle rate) {
    book b;
    const py::object series = series_type();
    const py::handle given[field_count] = {principal, payment, years, rate};
    for (int field = 0; field < field_count; ++field) b.arguments[field] = argument_of(given[field], field, series);
    const auto broadcast = py::reinterpret_steal<py::object>(
        PyArray_MultiIterNew(4, b.arguments[0].values.ptr(), b.arguments[1].values.ptr(), b.arguments[2].values.ptr(),
                             b.arguments[3].values.ptr()));
    if (!broadcast) throw py::error_already_set();
    auto* const multi = reinterpret_cast<PyArrayMultiIterObject*>(broadcast.ptr());
    b.dimensions = PyArray_MultiIter_NDIM(multi);
    std::copy_n(PyArray_MultiIter_DIMS(multi), b.dimensions, b.shape);
    b.size = PyArray_MultiIter_SIZE(multi);
    pair_series(b);
    return b;
}

// Where a record's value of a field is in that argument: the argument's own
// index, as numpy indexes it, where it was broadcast along the book.
std::string place_in_argument(const book& b, int field, std::int64_t record) {
    PyArrayObject* const array = as_array(b.arguments[field].values);
    const int own = PyArray_NDIM(array);
    if (own == 0) return "";
    std::vector<npy_intp> place(static_cast<std::size_t>(b.dimensions));
    for (int d = b.dimensions - 1; d >= 0; --d) {
        place[static_cast<std::size_t>(d)] = static_cast<npy_intp>(record % b.shape[d]);
        record /= b.shape[d];
    }
    std::string text;
    npy_intp last = 0;
    for (int d = 0; d < own; ++d) {
        last = PyArray_DIM(array, d) == 1 ? 0 : place[static_cast<std::size_t>(b.dimensions - own + d)];
        text += (d ? ", " : "") + std::to_string(last);
    }
    // A Series is indexed by its labels: both are named, to tell them apart,
    // a label of numpy's as the Python value it holds.
    const py::object& labels = b.arguments[field].series_index;
    if (!labels.is_none()) {
        py::object label = labels[py::int_(last)];
        if (PyArray_IsScalar(label.ptr(), Generic)) label = label.attr("item")();
        return " at position " + text + " (label " + py::repr(label).cast<std::string>() + ")";
    }
    return " at index " + (own == 1 ? text : "(" + text + ")");
}

struct iterator_deleter {
    void operator()(NpyIter* iterator) const { NpyIter_Deallocate(iterator); }
};

using iterator_handle = std::unique_ptr<NpyIter, iterator_deleter>;

// One numpy iterator over the four arguments and the masks there are,
// broadcast and read in C order a buffer at a time, cast by numpy to the
// dtypes the kinds name.
struct book_iterator {
    iterator_handle iterator;
    int mask_operand[field_count] = {-1, -1, -1, -1};
};

book_iterator iterator_over(const book& b) {
    book_iterator result;
    PyArrayObject* operands[2 * field_count];
    PyArray_Descr* dtypes[2 * field_count];
    npy_uint32 operand_flags[2 * field_count];
    int count = 0;
    const auto add = [&](const py::object& array, int type) {
        operands[count] = as_array(array);
        dtypes[count] = PyArray_DescrFromType(type);
        operand_flags[count] = NPY_ITER_READONLY | NPY_ITER_NBO | NPY_ITER_ALIGNED;
        return count++;
    };
    for (int field = 0; field < field_count; ++field)
        add(b.arguments[field].values, numpy_type_of(b.arguments[field].kind, field));
    for (int field = 0; field < field_count; ++field)
        if (!b.arguments[field].mask.is_none()) result.mask_operand[field] = add(b.arguments[field].mask, NPY_BOOL);
    // The masks broadcast as their values do: each has its values' shape.
    NpyIter* iterator = NpyIter_AdvancedNew(
        count, operands, NPY_ITER_EXTERNAL_LOOP | NPY_ITER_BUFFERED | NPY_ITER_ZEROSIZE_OK | NPY_ITER_REFS_OK,
        NPY_CORDER, NPY_UNSAFE_CASTING, operand_flags, dtypes, -1, nullptr, nullptr,
        static_cast<npy_intp>(loan_balance::records_per_batch));
    for (int i = 0; i < count; ++i) Py_DECREF(dtypes[i]);
    if (iterator == nullptr) throw py::error_already_set();
    result.iterator.reset(iterator);
    return result;
}

template <typename Value>
Value load(const char* at) {
    Value value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// An object array's element, held for as long as it is read: the element's
// own code (its __float__, say), or another thread while that code runs, may
// drop the array's reference to it.
py::object element_at(const char* at) { return py::reinterpret_borrow<py::object>(load<PyObject*>(at)); }

// One integer field of `count` records from a run of the iterator's data,
// by its kind: a tight loop for each. Returns count, or the first record
// whose value breaks the rules, which `bad` then names.
npy_intp gather_integers(source_kind kind, const char* at, npy_intp stride, npy_intp count,
                         std::int64_t loan_record::*member, loan_record* records, bad_value& bad) {
    switch (kind) {
        case source_kind::signed_integer:
            for (npy_intp i = 0; i < count; ++i) records[i].*member = load<std::int64_t>(at + i * stride);
            return count;
        case source_kind::unsigned_integer:
            for (npy_intp i = 0; i < count; ++i) {
                const auto value = load<std::uint64_t>(at + i * stride);
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    bad.what = bad_value::kind::out_of_range;
                    bad.value = std::to_string(value);
                    return i;
                }
                records[i].*member = static_cast<std::int64_t>(value);
            }
            return count;
        case source_kind::real:
            for (npy_intp i = 0; i < count; ++i)
                if (!whole_of_double(load<double>(at + i * stride), records[i].*member, bad)) return i;
            return count;
        case source_kind::long_real:
            for (npy_intp i = 0; i < count; ++i)
                if (!whole_of_long_double(load<long double>(at + i * stride), records[i].*member, bad)) return i;
            return count;
        case source_kind::object:
            for (npy_intp i = 0; i < count; ++i)
                if (!whole_of_object(element_at(at + i * stride), records[i].*member, bad)) return i;
            return count;
    }
    return 0;
}

// The rate of `count` records, as gather_integers. Integer dtypes reach
// here cast to doubles by numpy.
npy_intp gather_rates(source_kind kind, const char* at, npy_intp stride, npy_intp count, loan_record* records,
                      bad_value& bad) {
    switch (kind) {
        case source_kind::long_real:
            for (npy_intp i = 0; i < count; ++i)
                if (!rate_of_long_double(load<long double>(at + i * stride), records[i].rate, bad)) return i;
            return count;
        case source_kind::object:
            for (npy_intp i = 0; i < count; ++i)
                if (!rate_of_object(element_at(at + i * stride), records[i].rate, bad)) return i;
            return count;
        default:
            for (npy_intp i = 0; i < count; ++i) records[i].rate = load<double>(at + i * stride);
            return count;
    }
}

npy_intp gather_field(source_kind kind, int field, const char* at, npy_intp stride, npy_intp count,
                      loan_record* records, bad_value& bad) {
    static constexpr std::int64_t loan_record::*members[] = {&loan_record::principal, &loan_record::payment,
                                                             &loan_record::years};
    if (field == rate_field) return gather_rates(kind, at, stride, count, records, bad);
    return gather_integers(kind, at, stride, count, members[field], records, bad);
}

npy_intp first_masked(const char* at, npy_intp stride, npy_intp count) {
    for (npy_intp i = 0; i < count; ++i)
        if (load<npy_bool>(at + i * stride)) return i;
    return count;
}

// The common book, three int64 columns and a float64 one without masks
// (numpy's own dtypes, or numpy's buffers after a cast), needs no
// conversion: its records are written whole in one pass, where a pass for
// each field would write every record four times.
bool plain_book(const book& b, const book_iterator& iterator) {
    for (int field = 0; field < field_count; ++field)
        if (iterator.mask_operand[field] >= 0) return false;
    return b.arguments[0].kind == source_kind::signed_integer && b.arguments[1].kind == source_kind::signed_integer &&
           b.arguments[2].kind == source_kind::signed_integer && b.arguments[3].kind == source_kind::real;
}

void gather_plain(char* const* at, const npy_intp* stride, npy_intp count, loan_record* records) {
    for (npy_intp i = 0; i < count; ++i) {
        loan_record& r = records[i];
        r.principal = load<std::int64_t>(at[0] + i * stride[0]);
        r.payment = load<std::int64_t>(at[1] + i * stride[1]);
        r.years = load<std::int64_t>(at[2] + i * stride[2]);
        r.rate = load<double>(at[3] + i * stride[3]);
    }
}

// `count` records from a run of the iterator, each operand's data at
// at[operand]. Returns count, or the first record that holds a value
// breaking the rules, with `bad` naming its first such field: a field is
// read only as far as the first bad record found so far, so what is named
// is the first in record order, whatever the field.
npy_intp gather_records(const book& b, const book_iterator& iterator, char* const* at, const npy_intp* strides,
                        npy_intp count, std::int64_t first_record, loan_record* records, bad_value& bad) {
    npy_intp good = count;
    for (int field = 0; field < field_count; ++field) {
        const int mask = iterator.mask_operand[field];
        const npy_intp unmasked = mask < 0 ? good : first_masked(at[mask], strides[mask], good);
        bad_value found;
        npy_intp end =
            gather_field(b.arguments[field].kind, field, at[field], strides[field], unmasked, records, found);
        if (end == unmasked && unmasked < good)
            found = bad_value{};  // a masked value: missing
        else if (end == unmasked)
            continue;
        good = end;
        bad = std::move(found);
        bad.field = field;
        bad.record = first_record + end;
    }
    return good;
}

// Gathers and computes the book into `balances`, a batch at a time, with
// the GIL released unless an argument holds objects, which need it to be
// read; the library's work always runs without it.
void compute_book(const book& b, double* balances) {
    const book_iterator iterator = iterator_over(b);
    NpyIter* const it = iterator.iterator.get();
    NpyIter_IterNextFunc* const next = NpyIter_GetIterNext(it, nullptr);
    if (next == nullptr) throw py::error_already_set();
    char** const data = NpyIter_GetDataPtrArray(it);
    const npy_intp* const strides = NpyIter_GetInnerStrideArray(it);
    const npy_intp* const inner_size = NpyIter_GetInnerLoopSizePtr(it);
    const int operands = NpyIter_GetNOp(it);
    const bool needs_gil = NpyIter_IterationNeedsAPI(it);
    const bool plain = plain_book(b, iterator);
    constexpr auto batch = static_cast<npy_intp>(loan_balance::records_per_batch);
    std::vector<loan_record> records(loan_balance::records_per_batch);
    signal_watch watch;
    bad_value bad;
    bool read_all = true;
    bool computed_all = true;
    {
        std::optional<py::gil_scoped_release> released;
        if (!needs_gil) released.emplace();
        npy_intp held = 0;
        std::int64_t done = 0;  // records computed, in C order
        const auto compute_held = [&]() {
            std::optional<py::gil_scoped_release> computing;
            if (needs_gil) computing.emplace();
            const bool finished = loan_balance::balances_of_records(records.data(), static_cast<std::size_t>(held),
                                                                    balances + done, watch.check()) &&
                                  watch.keep_going();  // between batches too: a batch may end before it asks
            done += held;
            held = 0;
            return finished;
        };
        do {
            // A run of the iterator may end a batch and begin the next.
            const npy_intp count = *inner_size;
            for (npy_intp offset = 0; offset < count && read_all && computed_all;) {
                const npy_intp n = std::min(count - offset, batch - held);
                char* at[2 * field_count];
                for (int operand = 0; operand < operands; ++operand)
                    at[operand] = data[operand] + offset * strides[operand];
                if (plain) {
                    gather_plain(at, strides, n, records.data() + held);
                } else {
                    read_all =
                        gather_records(b, iterator, at, strides, n, done + held, records.data() + held, bad) == n;
                }
                held += n;
                offset += n;
                if (read_all && held == batch) computed_all = compute_held();
            }
        } while (read_all && computed_all && next(it));
        if (read_all && computed_all && held > 0) computed_all = compute_held();
    }
    if (!read_all) raise_bad_value(bad, place_in_argument(b, bad.field, bad.record));
    // A signal handler's exception, or numpy's from reading a buffer.
    if (!computed_all || PyErr_Occurred()) throw py::error_already_set();
}

}  // namespace

void prepare_book_arguments() {
    const py::module_ ma = py::module_::import("numpy.ma");
    masked_types = new masked_array_types{ma.attr("MaskedArray"), ma.attr("nomask")};  // kept for good
}

py::object balances(py::handle principal, py::handle payment, py::handle years, py::handle rate) {
    const book b = book_of(principal, payment, years, rate);
    PyObject* output = PyArray_SimpleNew(b.dimensions, const_cast<npy_intp*>(b.shape), NPY_DOUBLE);
    if (output == nullptr) throw py::error_already_set();
    auto result = py::reinterpret_steal<py::object>(output);
    if (b.size > 0) compute_book(b, static_cast<double*>(PyArray_DATA(as_array(result))));
    if (!b.index.is_none()) return py::module_::import("pandas").attr("Series")(result, py::arg("index") = b.index);
    // A 0-d result is a numpy scalar, as a ufunc gives for scalars.
    return py::reinterpret_steal<py::object>(PyArray_Return(reinterpret_cast<PyArrayObject*>(result.release().ptr())));
}

}  // namespace loan_balance_python
