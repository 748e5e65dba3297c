// SPDX-License-Identifier: Apache-2.0
// loan_balance for Python: the library's balances over numpy arrays, with
// numpy's conventions at the boundary (broadcasting, any integer dtype, clear
// errors) and the interpreter kept responsive: the GIL is released while the
// library works, and Ctrl-C stops it.
#include <pybind11/pybind11.h>

// Defined before numpy's header so that only the API numpy keeps from version 1.7 on is visible;
// arrays are then read through accessors such as PyArray_DESCR and PyArray_DATA.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <loan_balance.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Records gathered, converted and computed at a time: the memory a call
// needs beyond its output, whatever the size of the book. Whole windows of
// the library's lanes.
constexpr npy_intp chunk_records = 8192;

// How often a long computation looks for Ctrl-C: often enough to answer
// well within half a second, seldom enough to cost nothing measurable.
constexpr auto signal_look_interval = std::chrono::milliseconds(10);

// Indexed by field number in the order of the public arguments: 0 principal, 1 payment, 2 years, 3
// rate. gather_integers maps 0 to 2 onto loan_record's members in the same order, and the error
// messages take their names from here.
constexpr const char* field_names[] = {"principal", "payment", "years", "rate"};
constexpr int rate_field = 3;

// What an argument's dtype is read as.
enum class source_kind { signed_integer, unsigned_integer, real, object };

// Chooses how an integer field is read from its dtype's kind. Signed and unsigned integers keep
// their class, floats are read as doubles and checked for whole values later, and objects go
// through Python one at a time. Any other kind, bool, complex or strings among them, raises
// TypeError naming the dtype.
source_kind kind_for_integer_field(PyArray_Descr* dtype, const char* name) {
    switch (dtype->kind) {
        case 'i': return source_kind::signed_integer;
        case 'u': return source_kind::unsigned_integer;
        case 'f':
            // Floats wider than 8 bytes fall through to the TypeError, because the iterator would
            // cast them down to a double.
            if (dtype->elsize <= 8) return source_kind::real;
            break;
        case 'O': return source_kind::object;
        default: break;
    }
    throw py::type_error(std::string(name) + " must hold whole numbers, but its dtype is " +
                         py::str(reinterpret_cast<PyObject*>(dtype)).cast<std::string>() +
                         "; convert it first, for example with .astype('int64')");
}

// Every integer and float dtype is read through a double cast by numpy's buffers, objects one by
// one; bool, complex and strings raise TypeError.
source_kind kind_for_rate(PyArray_Descr* dtype) {
    switch (dtype->kind) {
        case 'i':
        case 'u':
        case 'f': return source_kind::real;
        case 'O': return source_kind::object;
        default: break;
    }
    throw py::type_error("rate must hold real numbers, but its dtype is " +
                         py::str(reinterpret_cast<PyObject*>(dtype)).cast<std::string>() +
                         "; convert it first, for example with .astype('float64')");
}

// The dtype numpy's buffered iterator casts each operand to. Gathering therefore only ever sees
// 8-byte int64, uint64 or double values, or object pointers.
int numpy_type_of(source_kind kind) {
    switch (kind) {
        case source_kind::signed_integer: return NPY_INT64;
        case source_kind::unsigned_integer: return NPY_UINT64;
        case source_kind::real: return NPY_DOUBLE;
        case source_kind::object: return NPY_OBJECT;
    }
    return NPY_OBJECT;
}

// A value that cannot go into a record, found while gathering, perhaps with
// the GIL released: it is raised once the GIL is back.
struct bad_value {
    // `none` until a check fails. `python_error` means a Python exception is already set and is
    // raised exactly as it is.
    enum class kind { none, overflow, missing, fraction, wrong_type, python_error } what = kind::none;
    int field = 0;
    // A flat C-order index; index_text turns it back into numpy's index.
    npy_intp position = 0;  // in the broadcast shape, in C order
    // The offending value's text, shown in the overflow, fraction and wrong-type messages.
    std::string value;
};

// %.17g gives enough digits to tell any double apart, so 2.5 prints '2.5' and 1e19 prints '1e+19'.
// The longest output, about 24 characters, fits in 32.
std::string text_of(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The position as numpy indexes it: a number for one dimension, a tuple for more.
std::string index_text(npy_intp position, int dimensions, const npy_intp* shape) {
    // C order varies the last index fastest, so dimensions are peeled off from the last. Position
    // 7 in shape (2, 3, 2) gives 7 % 2 = 1, then 3 % 3 = 0, then 1 % 2 = 1, which is (1, 0, 1).
    // Check: 1*6 + 0*2 + 1 = 7.
    if (dimensions <= 1) return std::to_string(position);
    std::vector<npy_intp> index(static_cast<std::size_t>(dimensions));
    for (int d = dimensions - 1; d >= 0; --d) {
        index[static_cast<std::size_t>(d)] = position % shape[d];
        position /= shape[d];
    }
    std::string text = "(";
    for (std::size_t d = 0; d < index.size(); ++d) text += (d ? ", " : "") + std::to_string(index[d]);
    return text + ")";
}

// Sets the Python exception that the bad value's kind calls for, then throws error_already_set so
// pybind11 passes it on unchanged. Each message names the field, numpy's index and the astype to
// use: float64 for the rate, int64 for the rest. Wrong types and any unlisted kind become
// TypeError.
[[noreturn]] void raise_bad_value(const bad_value& bad, int dimensions, const npy_intp* shape) {
    // An exception raised while an object was read is already the right one to raise.
    if (bad.what == bad_value::kind::python_error) throw py::error_already_set();
    const std::string name = field_names[bad.field];
    const std::string where = " at index " + index_text(bad.position, dimensions, shape);
    const std::string how = bad.field == rate_field ? ".astype('float64')" : ".astype('int64')";
    std::string message;
    PyObject* type = PyExc_ValueError;
    switch (bad.what) {
        case bad_value::kind::overflow:
            type = PyExc_OverflowError;
            message = name + " holds " + bad.value + where + ", outside the signed 64-bit range";
            break;
        case bad_value::kind::missing:
            message = name + " holds a missing value" + where +
                      "; drop or fill missing values first, then convert with " + how;
            break;
        case bad_value::kind::fraction:
            message = name + " holds " + bad.value + where +
                      ", which is not a whole number; round it as you mean to, then convert with " + how;
            break;
        default:
            type = PyExc_TypeError;
            message = name + " holds " + bad.value + where + ", which is not a number; convert with " + how;
            break;
    }
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A double that must be a whole number in the signed 64-bit range.
bool whole_number(double value, int field, npy_intp position, std::int64_t& out, bad_value& bad) {
    // 2^63 is exact as a double. The half-open test admits exactly the doubles that fit the int64
    // range [-2^63, 2^63 - 1], because the largest double below 2^63 is 2^63 - 1024. NaN fails
    // every comparison and falls through to the classification below.
    constexpr double two_63 = 9223372036854775808.0;
    if (value >= -two_63 && value < two_63 && value == std::trunc(value)) {
        out = static_cast<std::int64_t>(value);
        return true;
    }
    bad.field = field;
    bad.position = position;
    bad.value = text_of(value);
    // NaN counts as missing, the way numpy and pandas mark gaps. Infinities and magnitudes of 2^63
    // or more overflow, and the rest are fractions: 2.5 is a fraction, while 1e19 and -inf
    // overflow.
    bad.what = std::isnan(value)                                 ? bad_value::kind::missing
               : std::isinf(value) || std::fabs(value) >= two_63 ? bad_value::kind::overflow
                                                                 : bad_value::kind::fraction;
    return false;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// None, and pandas' NA and NaT.
bool is_missing(PyObject* item) {
    // Matched by the end of the type's name, so pandas is never imported. Any type whose name ends
    // this way counts as missing.
    if (item == Py_None) return true;
    const std::string type = Py_TYPE(item)->tp_name;
    return ends_with(type, "NAType") || ends_with(type, "NaTType");
}

// Never leaves an exception pending: a repr that raises is cleared and replaced by 'a value', so
// messages about a bad value can always be built. The type name is added, as in "'x' (str)".
std::string repr_of(PyObject* item) {
    PyObject* text = PyObject_Repr(item);
    if (text == nullptr) {
        PyErr_Clear();
        return "a value";
    }
    std::string result = PyUnicode_AsUTF8(text) != nullptr ? PyUnicode_AsUTF8(text) : "a value";
    Py_DECREF(text);
    return result + " (" + Py_TYPE(item)->tp_name + ")";
}

// An object of an integer field: a Python or numpy integer, or a float with a
// whole value. Needs the GIL.
bool integer_of_object(PyObject* item, int field, npy_intp position, std::int64_t& out, bad_value& bad) {
    // Set before any check so that every failure below names the field and the position.
    bad.field = field;
    bad.position = position;
    if (is_missing(item)) {
        bad.what = bad_value::kind::missing;
        return false;
    }
    // Covers Python ints, numpy integers, bools and any object with __index__.
    if (PyIndex_Check(item)) {
        PyObject* number = PyNumber_Index(item);
        if (number == nullptr) {
            bad.what = bad_value::kind::python_error;
            return false;
        }
        int overflow = 0;
        // Values beyond the long long range are reported through `overflow` rather than as an
        // exception, so 2**63 becomes an OverflowError whose message shows its repr.
        const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
        // Taken before the DECREF below, while `number` is still alive.
        if (overflow != 0) bad.value = repr_of(number);
        Py_DECREF(number);
        if (overflow != 0) {
            bad.what = bad_value::kind::overflow;
            return false;
        }
        out = value;
        return true;
    }
    // Python and numpy floats must hold whole values: 3.0 gives 3, 3.5 a fraction error. Objects
    // such as Decimal are neither index nor float and end in wrong_type.
    if (PyFloat_Check(item) || PyArray_IsScalar(item, Floating)) {
        const double value = PyFloat_AsDouble(item);
        // -1.0 is also a real value, so only PyErr_Occurred marks a failure.
        if (value == -1.0 && PyErr_Occurred()) {
            bad.what = bad_value::kind::python_error;
            return false;
        }
        return whole_number(value, field, position, out, bad);
    }
    bad.what = bad_value::kind::wrong_type;
    bad.value = repr_of(item);
    return false;
}

// An object of the rate: any real number. Needs the GIL.
bool rate_of_object(PyObject* item, npy_intp position, double& out, bad_value& bad) {
    // Complex numbers pass PyNumber_Check, so they are refused explicitly, as are str and bytes.
    // Every other number goes through PyFloat_AsDouble, so Decimal('6.5') gives 6.5 and an int too
    // big for a double raises OverflowError as a python_error. NaN and infinities pass as ordinary
    // rates.
    bad.field = rate_field;
    bad.position = position;
    if (is_missing(item)) {
        bad.what = bad_value::kind::missing;
        return false;
    }
    if (PyUnicode_Check(item) || PyBytes_Check(item) || !PyNumber_Check(item) || PyComplex_Check(item)) {
        bad.what = bad_value::kind::wrong_type;
        bad.value = repr_of(item);
        return false;
    }
    out = PyFloat_AsDouble(item);
    if (out == -1.0 && PyErr_Occurred()) {
        bad.what = bad_value::kind::python_error;
        return false;
    }
    return true;
}

// The interpreter's signals, looked at every few milliseconds of work. When
// one of its handlers raises (Ctrl-C's raises KeyboardInterrupt), the
// exception stays set and the work stops.
struct signal_watch {
    // Starts at construction, so the first look comes no sooner than one interval into the work.
    std::chrono::steady_clock::time_point last_look = std::chrono::steady_clock::now();
    bool raised = false;

    // The library's stop callback, cheap to call often. It only reads the clock until
    // signal_look_interval has passed since the last look, then takes the GIL to run pending
    // signal handlers. It returns false once a handler raised, setting `raised` and leaving the
    // exception pending for the caller to throw.
    static bool keep_going(void* context) {
        auto& watch = *static_cast<signal_watch*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (now - watch.last_look < signal_look_interval) return true;
        watch.last_look = now;
        const py::gil_scoped_acquire gil;
        watch.raised = PyErr_CheckSignals() != 0;
        return !watch.raised;
    }
    // The context is `this`, so the watch must outlive the computation it is handed to.
    loan_balance::stop_check check() { return {keep_going, this}; }
};

// The four arguments, broadcast together and read in C order a chunk at a
// time, cast by numpy's buffers to the dtypes their kinds name.
struct book_arguments {
    // Hold references that keep the converted arrays alive while the iterator reads them; `kinds`
    // chooses each one's cast.
    py::object arrays[4];
    source_kind kinds[4];
    int dimensions = 0;
    // Only the first `dimensions` entries are used; `size` is their product, the number of
    // records.
    npy_intp shape[NPY_MAXDIMS] = {};
    npy_intp size = 0;
};

// Each argument becomes an array as numpy converts lists, Series and scalars, and its kind is
// chosen at once, so a bad dtype raises before any work. A multi-iterator over all four is built
// only to learn the broadcast shape and size. Shapes that do not broadcast raise numpy's
// ValueError; (3,) with (2, 1) gives shape (2, 3) and size 6.
book_arguments arguments_of(py::handle principal, py::handle payment, py::handle years, py::handle rate) {
    book_arguments book;
    const py::handle given[4] = {principal, payment, years, rate};
    for (int field = 0; field < 4; ++field) {
        // No dtype and no flags: the argument is converted as it stands, and the iterator applies
        // the casts later.
        PyObject* array = PyArray_FromAny(given[field].ptr(), nullptr, 0, 0, 0, nullptr);
        if (array == nullptr) throw py::error_already_set();
        book.arrays[field] = py::reinterpret_steal<py::object>(array);
        PyArray_Descr* dtype = PyArray_DESCR(reinterpret_cast<PyArrayObject*>(array));
        book.kinds[field] =
            field == rate_field ? kind_for_rate(dtype) : kind_for_integer_field(dtype, field_names[field]);
    }
    PyObject* broadcast =
        PyArray_MultiIterNew(4, book.arrays[0].ptr(), book.arrays[1].ptr(), book.arrays[2].ptr(), book.arrays[3].ptr());
    if (broadcast == nullptr) throw py::error_already_set();
    auto* multi = reinterpret_cast<PyArrayMultiIterObject*>(broadcast);
    book.dimensions = multi->nd;
    for (int d = 0; d < multi->nd; ++d) book.shape[d] = multi->dimensions[d];
    book.size = multi->size;
    Py_DECREF(broadcast);
    return book;
}

struct iterator_deleter {
    void operator()(NpyIter* iterator) const { NpyIter_Deallocate(iterator); }
};

using iterator_handle = std::unique_ptr<NpyIter, iterator_deleter>;

// Builds one iterator over four read-only operands in C order. Each is buffered and cast to its
// kind's dtype in native byte order and alignment, so an 8-byte memcpy reads every value
// correctly. EXTERNAL_LOOP hands over whole inner runs of at most chunk_records elements, and
// REFS_OK lets object arrays through.
iterator_handle iterator_over(book_arguments& book) {
    PyArrayObject* operands[4];
    PyArray_Descr* dtypes[4];
    npy_uint32 operand_flags[4];
    for (int field = 0; field < 4; ++field) {
        operands[field] = reinterpret_cast<PyArrayObject*>(book.arrays[field].ptr());
        dtypes[field] = PyArray_DescrFromType(numpy_type_of(book.kinds[field]));
        operand_flags[field] = NPY_ITER_READONLY | NPY_ITER_NBO | NPY_ITER_ALIGNED;
    }
    NpyIter* iterator = NpyIter_AdvancedNew(
        4, operands, NPY_ITER_EXTERNAL_LOOP | NPY_ITER_BUFFERED | NPY_ITER_ZEROSIZE_OK | NPY_ITER_REFS_OK, NPY_CORDER,
        NPY_UNSAFE_CASTING, operand_flags, dtypes, -1, nullptr, nullptr, chunk_records);
    // The iterator takes its own references to the dtypes, so these are dropped whether or not it
    // was built.
    for (PyArray_Descr* dtype : dtypes) Py_DECREF(dtype);
    if (iterator == nullptr) throw py::error_already_set();
    return iterator_handle(iterator);
}

using loan_balance::loan_record;

// One integer field of `count` records from a run of the iterator's data,
// converted by kind: a tight loop for each kind. False at the first value
// that cannot be converted, which `bad` names.
bool gather_integers(source_kind kind, const char* at, npy_intp stride, npy_intp count, int field,
                     npy_intp first_position, loan_record* records, bad_value& bad) {
    // The member pointer is chosen once, so each kind's loop writes its field without a branch per
    // value.
    std::int64_t loan_record::*const member = field == 0   ? &loan_record::principal
                                              : field == 1 ? &loan_record::payment
                                                           : &loan_record::years;
    switch (kind) {
        case source_kind::signed_integer:
            for (npy_intp i = 0; i < count; ++i) std::memcpy(&(records[i].*member), at + i * stride, 8);
            return true;
        case source_kind::unsigned_integer:
            for (npy_intp i = 0; i < count; ++i) {
                std::uint64_t value = 0;
                std::memcpy(&value, at + i * stride, sizeof value);
                // uint64 values above 2^63 - 1 overflow. to_string prints them exactly, where a
                // double would round them.
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    bad = {bad_value::kind::overflow, field, first_position + i, std::to_string(value)};
                    return false;
                }
                records[i].*member = static_cast<std::int64_t>(value);
            }
            return true;
        case source_kind::real:
            for (npy_intp i = 0; i < count; ++i) {
                double value = 0.0;
                std::memcpy(&value, at + i * stride, sizeof value);
                if (!whole_number(value, field, first_position + i, records[i].*member, bad)) return false;
            }
            return true;
        case source_kind::object:
            for (npy_intp i = 0; i < count; ++i) {
                PyObject* item = nullptr;
                std::memcpy(&item, at + i * stride, sizeof item);
                if (!integer_of_object(item, field, first_position + i, records[i].*member, bad)) return false;
            }
            return true;
    }
    return false;
}

// The common book, three int64 columns and a float64 one (numpy's own
// dtypes, or numpy's buffers after a cast), needs no conversion: its records
// are written whole in one pass, where a pass for each field would write
// every record four times.
bool plain_book(const source_kind* kinds) {
    return kinds[0] == source_kind::signed_integer && kinds[1] == source_kind::signed_integer &&
           kinds[2] == source_kind::signed_integer && kinds[3] == source_kind::real;
}

// Broadcast operands may have an inner stride of zero, so a scalar principal is read from the same
// place for every record.
void gather_plain(char* const* at, const npy_intp* stride, npy_intp count, loan_record* records) {
    for (npy_intp i = 0; i < count; ++i) {
        loan_record& r = records[i];
        std::memcpy(&r.principal, at[0] + i * stride[0], 8);
        std::memcpy(&r.payment, at[1] + i * stride[1], 8);
        std::memcpy(&r.years, at[2] + i * stride[2], 8);
        std::memcpy(&r.rate, at[3] + i * stride[3], 8);
    }
}

// Rates that are not objects are already doubles in numpy's buffer and are copied as they are, NaN
// and infinities included. Objects are read one by one and may fail.
bool gather_rates(source_kind kind, const char* at, npy_intp stride, npy_intp count, npy_intp first_position,
                  loan_record* records, bad_value& bad) {
    if (kind != source_kind::object) {
        for (npy_intp i = 0; i < count; ++i) std::memcpy(&records[i].rate, at + i * stride, sizeof(double));
        return true;
    }
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = nullptr;
        std::memcpy(&item, at + i * stride, sizeof item);
        if (!rate_of_object(item, first_position + i, records[i].rate, bad)) return false;
    }
    return true;
}

// Gathers, converts and computes the whole book into `balances`. Runs with
// the GIL released unless an argument holds objects, which need it to be
// read; the library's work always runs without it. False when a value could
// not be read (`bad` says which) or a signal handler raised.
bool compute_book(book_arguments& book, double* balances, bad_value& bad, signal_watch& watch) {
    // An empty broadcast leaves the empty output as it is and never builds the iterator.
    if (book.size == 0) return true;
    const iterator_handle iterator = iterator_over(book);
    NpyIter_IterNextFunc* const next = NpyIter_GetIterNext(iterator.get(), nullptr);
    if (next == nullptr) throw py::error_already_set();
    char** const data = NpyIter_GetDataPtrArray(iterator.get());
    const npy_intp* const strides = NpyIter_GetInnerStrideArray(iterator.get());
    const npy_intp* const inner_size = NpyIter_GetInnerLoopSizePtr(iterator.get());
    // True when an operand holds objects. In that case the GIL stays held while gathering and is
    // released only around each chunk's computation; otherwise it is released once, for the whole
    // loop.
    const bool needs_gil = NpyIter_IterationNeedsAPI(iterator.get());
    const bool plain = plain_book(book.kinds);
    // The one chunk buffer, reused throughout: the memory a call needs beyond its output.
    std::vector<loan_record> records(static_cast<std::size_t>(chunk_records));
    // `held` counts records gathered but not yet computed. `done` is where their balances go in
    // the output, and also the C-order position of records[0].
    npy_intp held = 0;
    npy_intp done = 0;  // records computed, in C order
    // Computes the held chunk, then looks at signals once more, so that a Ctrl-C is noticed
    // between chunks even if the library's work on a chunk never reached its own look. The &&
    // skips that look when the library has already stopped.
    const auto compute_held = [&]() {
        bool finished = false;
        {
            // With objects the GIL is held here and given up only for the library's work; the
            // saved thread state restores it afterwards.
            PyThreadState* const saved = needs_gil ? PyEval_SaveThread() : nullptr;
            finished = loan_balance::balances_of_records(records.data(), static_cast<std::size_t>(held),
                                                         balances + done, watch.check()) &&
                       signal_watch::keep_going(&watch);
            if (saved != nullptr) PyEval_RestoreThread(saved);
        }
        done += held;
        held = 0;
        return finished;
    };
    // Null when the GIL stays held; otherwise the state to restore after the loop.
    PyThreadState* const released = needs_gil ? nullptr : PyEval_SaveThread();
    bool good = true;
    do {
        // A run of the iterator may end a chunk and begin the next.
        const npy_intp count = *inner_size;
        // `n` is the smaller of what remains in the run and the room left in the chunk. With a run
        // of 5000 and 6000 records held, n = 2192 fills the chunk, which is then computed; the
        // other 2808 records begin the next chunk.
        for (npy_intp offset = 0; good && offset < count;) {
            const npy_intp n = std::min(count - offset, chunk_records - held);
            loan_record* const into = records.data() + held;
            // The C-order index of the first record gathered in this step, used to name any bad
            // value's place.
            const npy_intp position = done + held;
            const auto at = [&](int field) { return data[field] + offset * strides[field]; };
            if (plain) {
                char* const from[4] = {at(0), at(1), at(2), at(3)};
                gather_plain(from, strides, n, into);
            } else {
                good = gather_integers(book.kinds[0], at(0), strides[0], n, 0, position, into, bad) &&
                       gather_integers(book.kinds[1], at(1), strides[1], n, 1, position, into, bad) &&
                       gather_integers(book.kinds[2], at(2), strides[2], n, 2, position, into, bad) &&
                       gather_rates(book.kinds[3], at(3), strides[3], n, position, into, bad);
            }
            held += n;
            offset += n;
            // A full chunk is computed at once, emptying the buffer so filling restarts at
            // records[0].
            if (good && held == chunk_records) good = compute_held();
        }
    } while (good && next(iterator.get()));
    // The last chunk, which may be only partly full.
    if (good && held > 0) good = compute_held();
    if (released != nullptr) PyEval_RestoreThread(released);
    return good;
}

// The output array of the broadcast shape is made first and filled in place, with no copy.
py::object balances(const py::object& principal, const py::object& payment, const py::object& years,
                    const py::object& rate) {
    book_arguments book = arguments_of(principal, payment, years, rate);
    PyObject* output = PyArray_SimpleNew(book.dimensions, book.shape, NPY_DOUBLE);
    if (output == nullptr) throw py::error_already_set();
    auto result = py::reinterpret_steal<py::object>(output);
    auto* const out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(output)));
    bad_value bad;
    signal_watch watch;
    if (!compute_book(book, out, bad, watch)) {
        // A signal handler's exception is pending as raised. Otherwise the failure was a value
        // that could not be read.
        if (watch.raised) throw py::error_already_set();
        raise_bad_value(bad, book.dimensions, book.shape);  // raises a Python error already set as it is
    }
    // A 0-d result is a numpy scalar, as a ufunc gives for scalars.
    return py::reinterpret_steal<py::object>(PyArray_Return(reinterpret_cast<PyArrayObject*>(result.release().ptr())));
}

// Goes through balances. Scalars come back from PyArray_Return as a numpy float64; any argument
// with a dimension, even one of length one such as [5], gives an array and this TypeError.
double balance(const py::object& principal, const py::object& payment, const py::object& years,
               const py::object& rate) {
    const py::object result = balances(principal, payment, years, rate);
    if (PyArray_Check(result.ptr()))
        throw py::type_error("balance takes one value for each argument; for arrays, use balances");
    return PyFloat_AsDouble(result.ptr());
}

// The string is built from the length format_balance returns, within the buffer of the library's
// stated capacity.
std::string format_balance(double balance) {
    char text[loan_balance::balance_text_capacity];
    return std::string(text, loan_balance::format_balance(balance, text));
}

// read_book's text: a bytes-like object's memory, or a binary file's reads.
struct python_text {
    // None selects the bytes path in fill.
    py::object file;  // None for bytes
    // The buffer view of the bytes-like object stays held while reading; `offset` counts the bytes
    // already given out.
    py::buffer_info bytes;
    std::size_t offset = 0;
    bool failed = false;  // a read raised; the exception is set

    // The library's source callback: copies at most `capacity` bytes into `buffer` and returns how
    // many. The bytes path needs no GIL. The file path takes the GIL, because read_book runs
    // without it, and calls read(capacity). Exceptions cannot cross the library, so they are set
    // as the pending Python error, `failed` is set, and 0 is returned, as the bytes path does at
    // the end.
    static std::size_t fill(void* context, unsigned char* buffer, std::size_t capacity) {
        auto& text = *static_cast<python_text*>(context);
        if (text.file.is_none()) {
            const auto size = static_cast<std::size_t>(text.bytes.size);
            // `offset` only grows by `n`, which is never more than what remains, so this
            // subtraction cannot go below zero.
            const std::size_t n = std::min(capacity, size - text.offset);
            std::memcpy(buffer, static_cast<const char*>(text.bytes.ptr) + text.offset, n);
            text.offset += n;
            return n;
        }
        const py::gil_scoped_acquire gil;
        try {
            const py::object chunk = text.file.attr("read")(capacity);
            if (!PyBytes_Check(chunk.ptr()))
                throw py::type_error("read_book needs a file opened in binary mode ('rb'), or bytes");
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(chunk.ptr()));
            const std::size_t n = std::min(size, capacity);
            std::memcpy(buffer, PyBytes_AS_STRING(chunk.ptr()), n);
            return n;
        } catch (py::error_already_set& error) {
            // Puts the exception back as the pending error, so read_book can rethrow it once the
            // library returns.
            error.restore();
        } catch (const py::builtin_exception& error) {
            // The TypeError for a read that returned something other than bytes becomes a Python
            // exception here.
            error.set_error();
        }
        text.failed = true;
        return 0;
    }
};

// The library's record sink. take appends each record's four fields to four growing columns and
// returns true to keep reading, so memory grows with the book.
struct columns {
    std::vector<std::int64_t> principal, payment, years;
    std::vector<double> rate;

    static bool take(void* context, const loan_balance::loan_record* records, std::size_t count) {
        auto& book = *static_cast<columns*>(context);
        for (std::size_t i = 0; i < count; ++i) {
            book.principal.push_back(records[i].principal);
            book.payment.push_back(records[i].payment);
            book.years.push_back(records[i].years);
            book.rate.push_back(records[i].rate);
        }
        return true;
    }
};

// Copies the values into a new one-dimensional array. An empty vector gives an empty array without
// a copy.
template <typename Value>
py::object array_of(const std::vector<Value>& values, int type) {
    const npy_intp size = static_cast<npy_intp>(values.size());
    PyObject* array = PyArray_SimpleNew(1, &size, type);
    if (array == nullptr) throw py::error_already_set();
    if (!values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), values.data(),
                    values.size() * sizeof(Value));
    return py::reinterpret_steal<py::object>(array);
}

py::tuple read_book(py::object data) {
    python_text text;
    // str is refused first, with a message that says how to turn it into bytes.
    if (PyUnicode_Check(data.ptr()))
        throw py::type_error("read_book reads bytes, not str: encode the text first, or open the file in binary mode");
    if (PyObject_CheckBuffer(data.ptr())) {
        text.file = py::none();
        text.bytes = py::reinterpret_borrow<py::buffer>(data).request();
        // A buffer of wider items, such as 4-byte ints, is refused; an empty buffer is accepted
        // whatever its item size.
        if (text.bytes.itemsize != 1 && text.bytes.size != 0)
            throw py::type_error("read_book reads bytes; this buffer holds items of " +
                                 std::to_string(text.bytes.itemsize) + " bytes");
        if (text.bytes.ndim > 1) throw py::type_error("read_book reads a flat run of bytes");
    } else if (py::hasattr(data, "read")) {
        text.file = data;
    } else {
        throw py::type_error("read_book reads bytes or a binary file object, not " +
                             std::string(Py_TYPE(data.ptr())->tp_name));
    }
    columns book;
    loan_balance::read_outcome outcome{};
    {
        // The GIL is released for the whole read: fill takes it back for each file read, and the
        // bytes buffer stays valid because `text` holds it.
        const py::gil_scoped_release released;
        outcome = loan_balance::read_book({python_text::fill, &text}, {columns::take, &book});
    }
    // An exception from a read comes before the outcome, which then only shows the text cut short.
    if (text.failed) throw py::error_already_set();
    const std::string at = std::to_string(outcome.offset);
    // Any other end returns the records read so far; the offset names the byte where the failing
    // record begins.
    if (outcome.end == loan_balance::read_end::unfinished)
        throw py::value_error("the record at byte " + at + " is unfinished: the text ends inside it");
    if (outcome.end == loan_balance::read_end::malformed)
        throw py::value_error("the record at byte " + at +
                              " is malformed: it holds text that is not the next number of "
                              "principal, payment, years and rate");
    return py::make_tuple(array_of(book.principal, NPY_INT64), array_of(book.payment, NPY_INT64),
                          array_of(book.years, NPY_INT64), array_of(book.rate, NPY_DOUBLE));
}

}  // namespace

PYBIND11_MODULE(loan_balance, module) {
    // Loads numpy's C API table. This must happen before any PyArray_ call, so it runs at module
    // import.
    if (_import_array() < 0) throw py::error_already_set();
    module.doc() = R"(Exact remaining balances of loans, stepped month by month.

Each month the balance is multiplied by (rate + 1200) / 1200 and then the
payment is taken off, each operation rounded to a double on its own, for
years * 12 months. Every result is bit for bit what the loan_balance
program computes for the same record: no annuity formula, no fused
multiply-add. Terms of billions of years are found exactly too; Ctrl-C
stops such a long computation with KeyboardInterrupt.

    balances(principal, payment, years, rate) -> numpy array of balances
    balance(principal, payment, years, rate)  -> one balance, a float
    read_book(data)         -> (principal, payment, years, rate) from text
    format_balance(balance) -> the program's text for a balance
)";
    module.def("balances", &balances, py::arg("principal"), py::arg("payment"), py::arg("years"), py::arg("rate"),
               R"(The balance of every loan at the end of its term, as a float64 array.

principal  owed at the start, in whole units of money
payment    paid at the end of every month, whole units
years      length of the term; zero or negative gives back the principal
rate       yearly interest in percent (6 means 6 %); NaN and infinities
           are ordinary values

The arguments are numpy arrays, pandas Series, lists or scalars, broadcast
together as numpy broadcasts. principal, payment and years must hold whole
numbers: any integer dtype, or floats and objects whose values are whole.
A missing value or a fraction raises ValueError, a value outside the signed
64-bit range OverflowError, anything else TypeError. rate may have any real
dtype. Scalars alone give a numpy float64.

The GIL is released while balances are computed, a chunk of records at a
time, so memory beyond the result stays bounded whatever the book's size.)");
    module.def("balance", &balance, py::arg("principal"), py::arg("payment"), py::arg("years"), py::arg("rate"),
               R"(The balance of one loan at the end of its term, as a float.

The arguments are single values, with the rules of balances().)");
    module.def("read_book", &read_book, py::arg("data"),
               R"(Reads loan records from text exactly as the loan_balance program does.

data   bytes (or any bytes-like object), or a file object opened in binary
       mode

Records are four numbers separated by any white space: principal, payment
and years as signed 64-bit integers (saturating beyond that range) and the
rate as a double, read as C's scanf("%lld%lld%lld%lf") reads them, rounded
correctly however many digits there are. Reading stops after a record whose
three integers sum to zero and whose rate is not above zero; that record is
not returned. Text that ends between records ends the book too.

Returns (principal, payment, years, rate): three int64 arrays and a float64
array. A record cut off by the end of the text, or text that is not the
next number, raises ValueError naming the byte offset where the record
begins.)");
    module.def("format_balance", &format_balance, py::arg("balance"),
               R"(The loan_balance program's text for a balance: six significant digits in
the style of printf's "%g", such as '-20', '112.683', '1e+06' or '-inf',
with every NaN written 'nan'.)");
}
