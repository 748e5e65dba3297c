// SPDX-License-Identifier: Apache-2.0
// loan_balance._loan_balance: the library's balances over numpy arrays and
// pandas columns, with numpy's conventions at the boundary (broadcasting,
// any dtype the value rules take, errors that name the argument and the
// index), and the interpreter kept responsive: the GIL is released while
// the library works, and Ctrl-C stops it.
#define LOAN_BALANCE_IMPORTS_NUMPY
#include "numpy_api.h"

#include <loan_balance.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "book_arguments.h"
#include "book_text.h"
#include "value_rules.h"

namespace py = pybind11;

namespace {

// Gets one loan's balance through the array path and accepts only a numpy float64 scalar back,
// which balances documents for scalar arguments alone; arrays, lists or Series are refused here
// rather than squeezed to one value.
double balance(py::handle principal, py::handle payment, py::handle years, py::handle rate) {
    const py::object result = loan_balance_python::balances(principal, payment, years, rate);
    if (!PyArray_IsScalar(result.ptr(), Double))
        throw py::type_error("balance takes one value for each argument; for arrays, use balances");
    // numpy's float64 scalar is a subclass of Python's float, so PyFloat_AsDouble reads it
    // directly.
    return PyFloat_AsDouble(result.ptr());
}

// The library writes the text into a stack buffer of its own stated capacity, and its return value
// bounds the characters the string takes, so no terminating zero is relied on.
std::string format_balance(double balance) {
    char text[loan_balance::balance_text_capacity];
    return std::string(text, loan_balance::format_balance(balance, text));
}

// None reads the whole book at once; any other chunksize must be a positive record count, and the
// result is then an iterator object that reads lazily.
py::object read_book(py::handle data, py::handle chunksize) {
    if (chunksize.is_none()) return loan_balance_python::read_whole_book(data);
    // bool is refused by name because it passes PyIndex_Check as an int subclass, so True would
    // silently mean one record; floats such as 10.0 have no __index__ and are refused too.
    if (PyBool_Check(chunksize.ptr()) || !PyIndex_Check(chunksize.ptr()))
        throw py::type_error("chunksize is a number of records, or None for the whole book");
    const py::int_ number(py::reinterpret_borrow<py::object>(chunksize));
    int past_range = 0;  // a chunk larger than any book is the whole book
    // The overflow flag is -1 below the long long range, +1 above it and 0 inside it:
    // chunksize=2**70 gives +1 and a chunk of SIZE_MAX records, -2**70 gives -1, and 0 or -5 give
    // 0 with records <= 0; the last two cases raise ValueError.
    const long long records = PyLong_AsLongLongAndOverflow(number.ptr(), &past_range);
    if (past_range < 0 || (past_range == 0 && records <= 0))
        throw py::value_error("chunksize must be at least 1 record");
    // records is at least 1 on this branch, so the cast to size_t keeps its value exactly.
    const auto chunk = past_range > 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(records);
    // The unique_ptr hands ownership to the Python object, which deletes the chunks when it is
    // collected; the cast needs the BookChunks registration below, which runs at import, before
    // read_book can be called.
    return py::cast(std::make_unique<loan_balance_python::book_chunks>(data, chunk));
}

}  // namespace

// The order matters: numpy's function table is imported first because every later step and every
// function bound here calls numpy's C API through it.
PYBIND11_MODULE(_loan_balance, module) {
    // _import_array returns a negative value with a Python error set, which error_already_set
    // carries out as the module's import failure.
    if (_import_array() < 0) throw py::error_already_set();
    // Imports datetime's C API for the date and duration checks and keeps math.floor for the
    // whole-number test, both of which balances needs before its first call.
    loan_balance_python::prepare_value_rules();
    loan_balance_python::prepare_book_arguments();
    loan_balance_python::prepare_book_type(module);
    module.doc() = "The compiled part of loan_balance; import loan_balance itself.";
    module.attr("__version__") = LOAN_BALANCE_VERSION;
    // The docstring is the Python-facing contract; the conversion rules it lists are those of
    // whole_of_object, rate_of_object and raise_bad_value.
    module.def("balances", &loan_balance_python::balances, py::arg("principal"), py::arg("payment"), py::arg("years"),
               py::arg("rate"),
               R"(The balance of every loan at the end of its term, as a float64 array.

principal  owed at the start, in whole units of money
payment    paid at the end of every month, whole units
years      length of the term; zero or negative gives back the principal
rate       yearly interest in percent (6 means 6 %); NaN and infinities
           are ordinary values

The arguments are numpy arrays (masked ones too), pandas Series, lists or
scalars, broadcast together as numpy broadcasts. principal, payment and
years must hold whole numbers in the signed 64-bit range: any integer, or
any float, longdouble, Decimal or Fraction whose value is whole, taken
exactly. rate takes any real number, rounded once to the nearest double.
A 0-d array is its one value. A missing or masked value raises
ValueError, and so does a fraction where a whole number is due; a value
out of range raises OverflowError; a bool, a complex number, a date, a
time, a duration, text or raw bytes raises TypeError, and so does, where a
whole number is due, an object with __float__ alone, which has no exact
value. Every error names the argument and the value's index in it (for a
Series, its position and its label). A masked array's mask must broadcast
to its values' shape.

pandas Series given together must share one index, and the result is
then a Series on it. Scalars alone give a numpy float64.

The GIL is released while balances are computed, a batch of records at a
time, so memory beyond the result stays bounded whatever the book's size.
On the main thread, Ctrl-C stops a long computation with
KeyboardInterrupt.)");
    // balance takes the same keyword names as balances, so a call can switch between them without
    // renaming arguments.
    module.def("balance", &balance, py::arg("principal"), py::arg("payment"), py::arg("years"), py::arg("rate"),
               R"(The balance of one loan at the end of its term, as a float.

The arguments are single values, with the rules of balances().)");
    // The class is bound with no constructor, so Python code cannot make one directly; instances
    // come only from read_book with a chunksize.
    py::class_<loan_balance_python::book_chunks>(module, "BookChunks",
                                                 R"(A book read a chunk of records at a time: an iterator of Books.

Each chunk's offset is where its own text ends: a new read_book from there
reads the rest of the book. Once the iteration has ended, terminated and
offset say how the text ended. Like a generator, it is finished once it has
raised (a fault in the text, KeyboardInterrupt, a file's error), and its
offset stays where the last chunk given ends. It reads one chunk at a time:
a second next() while one is reading, from another thread, raises
ValueError.)")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](loan_balance_python::book_chunks& chunks) {
                 std::optional<py::object> chunk = chunks.next_chunk();
                 // An empty optional means the book is done, and StopIteration ends a for loop
                 // cleanly; errors from next_chunk propagate as the exceptions they are.
                 if (!chunk) throw py::stop_iteration();
                 return *chunk;
             })
        .def_property_readonly("terminated", &loan_balance_python::book_chunks::terminated,
                               "True when a record that ends a run ended the book")
        .def_property_readonly("offset", &loan_balance_python::book_chunks::offset, "bytes of the text read so far");
    module.def("read_book", &read_book, py::arg("data"), py::arg("chunksize") = py::none(),
               R"(Reads loan records from text exactly as the loan_balance program does.

data       bytes or any bytes-like object: a flat run of bytes in its own
           order, whatever its stride, or the bytes of any C-contiguous
           buffer (an mmap from its start, not from its position); or a
           file object opened in binary mode
chunksize  None for the whole book at once; a number of records to read
           the book a chunk at a time, in memory bounded by the chunk

Records are four numbers separated by any white space: principal, payment
and years as signed 64-bit integers (saturating beyond that range) and the
rate as a double, read as C's scanf("%lld%lld%lld%lf") reads them, rounded
correctly however many digits there are. Reading stops after a record whose
three integers sum to zero and whose rate is not above zero; that record is
not returned. Text that ends between records ends the book too.

Returns a Book: a tuple (principal, payment, years, rate) of three int64
arrays and a float64 array, with terminated (True when such a record ended
the book) and offset (the bytes read: just past that record, or the end of
the text) beside them. With chunksize, returns an iterator of such Books,
each of chunksize records but the last, and the one before a fault; each
one's offset is just past its own last record. A record cut off by the end
of the text, or text that is not the next number, raises ValueError naming
the byte offset where the record begins: in chunks, once every record
before it has been given.)");
    module.def("format_balance", &format_balance, py::arg("balance"),
               R"(The loan_balance program's text for a balance: six significant digits in
the style of printf's "%g", such as '-20', '112.683', '1e+06' or '-inf',
with every NaN written 'nan'.)");
}
