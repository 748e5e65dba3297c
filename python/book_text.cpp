// SPDX-License-Identifier: Apache-2.0
#include "book_text.h"

#include "numpy_api.h"
#include "signal_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace loan_balance_python {

namespace {

using loan_balance::loan_record;

PyTypeObject* book_type = nullptr;  // made once, kept for the life of the process

// Thrown from the library's callbacks when a signal handler raised: it
// passes through the library, and the handler's exception, left set, is
// raised once the GIL is back.
struct interrupted {};

}  // namespace

// The text: a bytes-like object's own bytes, read in place with its
// strides, or a binary file's reads. Used with the GIL released but for
// the file's calls, which take it.
class book_text {
public:
    explicit book_text(py::handle data) {
        if (PyUnicode_Check(data.ptr()))
            throw py::type_error(
                "read_book reads bytes, not str: encode the text first, or open the file in binary mode");
        if (PyObject_CheckBuffer(data.ptr())) {
            open_buffer(data);
        } else if (py::hasattr(data, "read")) {
            file_ = py::reinterpret_borrow<py::object>(data);
        } else {
            throw py::type_error("read_book reads bytes or a binary file object, not " +
                                 std::string(Py_TYPE(data.ptr())->tp_name));
        }
    }

    book_text(const book_text&) = delete;
    book_text& operator=(const book_text&) = delete;

    // Kept so that reading may go back into the last fill (go_back_to).
    bool keeps_last_fill = false;
    signal_watch* watch = nullptr;

    static std::size_t fill(void* context, unsigned char* buffer, std::size_t capacity) {
        auto& text = *static_cast<book_text*>(context);
        const std::size_t given =
            text.file_ ? text.fill_from_file(buffer, capacity) : text.fill_from_buffer(buffer, capacity);
        if (!text.watch->keep_going()) throw interrupted{};
        if (text.keeps_last_fill) text.last_fill_.assign(reinterpret_cast<const char*>(buffer), given);
        text.given_ += given;
        return given;
    }

    // The most records the rest of the text can hold, where its length is
    // known: each takes four numbers of a byte or more and the white space
    // after each, so k records take at least 8k - 1 bytes.
    std::optional<std::uint64_t> most_records_left() const {
        if (file_) return std::nullopt;
        return (length_ - position_ + 1) / 8;
    }

    // The library asks for more text only once it has read every byte it
    // was given, so what it was given past `offset` is the tail of the last
    // fill: it is given again, first.
    void go_back_to(std::uint64_t offset) {
        const std::uint64_t back = given_ - offset;
        if (!file_) {
            position_ -= back;
        } else {
            if (back > last_fill_.size()) throw std::logic_error("read_book went back past its last fill");
            waiting_.insert(0, last_fill_, last_fill_.size() - back, back);
        }
        given_ = offset;
    }

private:
    void open_buffer(py::handle data) {
        Py_buffer& view = buffer_.view;
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_STRIDES) != 0) throw py::error_already_set();
        buffer_.held = true;
        if (view.ndim > 1)
            throw py::type_error("read_book reads a flat run of bytes; this buffer has " + std::to_string(view.ndim) +
                                 " dimensions");
        if (view.itemsize != 1 && view.len != 0)
            throw py::type_error("read_book reads bytes; this buffer holds items of " + std::to_string(view.itemsize) +
                                 " bytes");
        bytes_ = static_cast<const unsigned char*>(view.buf);
        stride_ = view.ndim == 1 ? view.strides[0] : 1;
        length_ = static_cast<std::uint64_t>(view.len);
    }

    // A view's own bytes, in its order: the stride steps over the others
    // (and goes backwards from the first for a reversed view).
    std::size_t fill_from_buffer(unsigned char* buffer, std::size_t capacity) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length_ - position_));
        const auto first = static_cast<Py_ssize_t>(position_);
        if (stride_ == 1) {
            std::memcpy(buffer, bytes_ + first, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) buffer[i] = bytes_[(first + static_cast<Py_ssize_t>(i)) * stride_];
        }
        position_ += n;
        return n;
    }

    // A read may give more than asked for: what it gives beyond waits for
    // the next fill, so no byte is lost.
    std::size_t fill_from_file(unsigned char* buffer, std::size_t capacity) {
        if (waiting_.size() == waiting_from_) {
            waiting_.clear();
            waiting_from_ = 0;
            const py::gil_scoped_acquire gil;
            const py::object chunk = file_.attr("read")(capacity);
            Py_buffer read{};
            if (PyObject_GetBuffer(chunk.ptr(), &read, PyBUF_SIMPLE) != 0 || PyUnicode_Check(chunk.ptr())) {
                if (read.obj != nullptr) PyBuffer_Release(&read);
                PyErr_Clear();
                throw py::type_error(
                    "read_book needs a file opened in binary mode ('rb'), whose read() gives "
                    "bytes; this one gave " +
                    std::string(Py_TYPE(chunk.ptr())->tp_name));
            }
            waiting_.assign(static_cast<const char*>(read.buf), static_cast<std::size_t>(read.len));
            PyBuffer_Release(&read);
        }
        const std::size_t n = std::min(capacity, waiting_.size() - waiting_from_);
        std::memcpy(buffer, waiting_.data() + waiting_from_, n);
        waiting_from_ += n;
        return n;
    }

    // The exporter's buffer, released with the text; also when the text
    // refuses it, for the member is whole by then.
    struct held_buffer {
        Py_buffer view{};
        bool held = false;
        held_buffer() = default;
        held_buffer(const held_buffer&) = delete;
        held_buffer& operator=(const held_buffer&) = delete;
        ~held_buffer() {
            if (held) PyBuffer_Release(&view);
        }
    } buffer_;
    const unsigned char* bytes_ = nullptr;
    Py_ssize_t stride_ = 1;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;  // of the buffer's next byte

    py::object file_;
    std::string waiting_;  // read from the file, not given yet, from waiting_from_ on
    std::size_t waiting_from_ = 0;

    std::string last_fill_;
    std::uint64_t given_ = 0;  // bytes given to the library, from the text's start
};

// A column of the book as it grows, in a numpy array from the start: numpy
// backs large arrays with huge pages where the system offers them, which
// spares most of the page faults of filling them, and the array is the
// result, with no copy at the end.
template <typename Value>
class column {
public:
    explicit column(int type) : type_(type) {}

    // Room for `capacity` values in all; needs the GIL.
    void reserve(std::size_t capacity) {
        const auto length = static_cast<npy_intp>(capacity);
        PyObject* grown = PyArray_SimpleNew(1, &length, type_);
        if (grown == nullptr) throw py::error_already_set();
        auto* const data = static_cast<Value*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(grown)));
        if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(Value));
        array_ = py::reinterpret_steal<py::object>(grown);
        data_ = data;
        capacity_ = capacity;
    }

    // Room for `count` more, the next `count` values to be written there.
    Value* grow_by(std::size_t count) {
        if (size_ + count > capacity_) {
            const py::gil_scoped_acquire gil;
            reserve(std::max({size_ + count, 2 * capacity_, std::size_t{1} << 16}));
        }
        Value* const end = data_ + size_;
        size_ += count;
        return end;
    }

    std::size_t size() const { return size_; }

    // The array, cut to the values written; needs the GIL. Cutting a large
    // array gives back the memory past its end without moving the rest.
    py::object release_as_array() {
        if (!array_) reserve(0);
        npy_intp length = static_cast<npy_intp>(size_);
        PyArray_Dims shape{&length, 1};
        if (size_ != capacity_) {
            PyObject* cut = PyArray_Resize(reinterpret_cast<PyArrayObject*>(array_.ptr()), &shape, 0, NPY_CORDER);
            if (cut == nullptr) throw py::error_already_set();
            Py_DECREF(cut);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
        return std::move(array_);
    }

private:
    int type_;
    py::object array_;
    Value* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct book_columns {
    column<std::int64_t> principal{NPY_INT64}, payment{NPY_INT64}, years{NPY_INT64};
    column<double> rate{NPY_DOUBLE};

    std::size_t size() const { return rate.size(); }

    void reserve(std::size_t records) {
        principal.reserve(records);
        payment.reserve(records);
        years.reserve(records);
        rate.reserve(records);
    }

    void append(const loan_record* records, std::size_t count) {
        std::int64_t* const p = principal.grow_by(count);
        std::int64_t* const q = payment.grow_by(count);
        std::int64_t* const y = years.grow_by(count);
        double* const r = rate.grow_by(count);
        for (std::size_t i = 0; i < count; ++i) {
            p[i] = records[i].principal;
            q[i] = records[i].payment;
            y[i] = records[i].years;
            r[i] = records[i].rate;
        }
    }

    py::object release_as_book(bool terminated, std::uint64_t offset) {
        PyObject* book = PyStructSequence_New(book_type);
        if (book == nullptr) throw py::error_already_set();
        const auto result = py::reinterpret_steal<py::object>(book);
        PyStructSequence_SetItem(book, 0, principal.release_as_array().release().ptr());
        PyStructSequence_SetItem(book, 1, payment.release_as_array().release().ptr());
        PyStructSequence_SetItem(book, 2, years.release_as_array().release().ptr());
        PyStructSequence_SetItem(book, 3, rate.release_as_array().release().ptr());
        PyStructSequence_SetItem(book, 4, py::bool_(terminated).release().ptr());
        PyStructSequence_SetItem(book, 5, py::int_(offset).release().ptr());
        return result;
    }
};

namespace {

// The library's sink for one read: records into the chunk's columns up to
// `wanted`, the rest of a run carried to the next chunk.
struct chunk_sink {
    book_columns& columns;
    std::size_t wanted;
    std::vector<loan_record>& carried;
    signal_watch& watch;

    static bool take(void* context, const loan_record* records, std::size_t count) {
        auto& sink = *static_cast<chunk_sink*>(context);
        const std::size_t kept = std::min(count, sink.wanted - sink.columns.size());
        sink.columns.append(records, kept);
        sink.carried.insert(sink.carried.end(), records + kept, records + count);
        if (!sink.watch.keep_going()) throw interrupted{};
        return sink.columns.size() < sink.wanted;
    }
};

[[noreturn]] void raise_fault(loan_balance::read_end end, std::uint64_t offset) {
    const std::string at = std::to_string(offset);
    if (end == loan_balance::read_end::unfinished)
        throw py::value_error("the record at byte " + at + " is unfinished: the text ends inside it");
    throw py::value_error("the record at byte " + at +
                          " is malformed: it holds text that is not the next number of principal, payment, years "
                          "and rate");
}

}  // namespace

book_reading::book_reading(py::handle data, std::size_t chunk)
    : text_(std::make_unique<book_text>(data)), chunk_(chunk == 0 ? std::numeric_limits<std::size_t>::max() : chunk) {
    text_->keeps_last_fill = chunk != 0;  // a whole book is read in one go
}

book_reading::~book_reading() = default;

void book_reading::read_more(book_columns& columns) {
    signal_watch watch;
    text_->watch = &watch;
    carried_.clear();  // every record carried is in the columns by now
    carried_from_ = 0;
    chunk_sink sink{columns, chunk_, carried_, watch};
    loan_balance::read_outcome outcome{};
    try {
        const py::gil_scoped_release released;
        outcome = loan_balance::read_book({book_text::fill, text_.get()}, {chunk_sink::take, &sink});
    } catch (const interrupted&) {
        throw py::error_already_set();  // the signal handler's exception
    }
    offset_ += outcome.offset;
    if (outcome.end == loan_balance::read_end::unfinished || outcome.end == loan_balance::read_end::malformed) {
        end_ = outcome.end;
        raise_fault(outcome.end, offset_);
    }
    if (outcome.end == loan_balance::read_end::stopped)
        text_->go_back_to(offset_);  // the next chunk reads on from the end of this one
    else
        end_ = outcome.end;
}

// Room for the whole chunk at once where the text's length bounds it: the
// columns then never move as they fill. Room that is never written costs
// address space, not memory.
void book_reading::reserve_chunk(book_columns& columns) const {
    std::size_t records = std::min<std::size_t>(chunk_, std::size_t{1} << 16);
    if (const std::optional<std::uint64_t> most = text_->most_records_left())
        records = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, carried_left() + *most));
    try {
        columns.reserve(records);
    } catch (const py::error_already_set& error) {
        if (!error.matches(PyExc_MemoryError)) throw;
        columns.reserve(std::min<std::size_t>(records, std::size_t{1} << 16));  // then grow as it fills
    }
}

std::optional<py::object> book_reading::next_chunk() {
    // Set and cleared with the GIL held, so two threads never both pass.
    if (reading_)
        throw py::value_error("this BookChunks is already reading a chunk: read it from one thread at a time");
    reading_ = true;
    struct done_reading {
        bool& reading;
        ~done_reading() { reading = false; }
    } const done{reading_};
    if (end_ == loan_balance::read_end::unfinished || end_ == loan_balance::read_end::malformed) return std::nullopt;
    if (end_ && carried_left() == 0 && chunk_given_) return std::nullopt;
    book_columns columns;
    reserve_chunk(columns);
    const std::size_t from_carried = std::min(carried_left(), chunk_);
    columns.append(carried_.data() + carried_from_, from_carried);
    carried_from_ += from_carried;
    if (columns.size() < chunk_ && !end_) read_more(columns);
    // Only the first chunk may be empty: a book with no records is one.
    if (columns.size() == 0 && chunk_given_) return std::nullopt;
    chunk_given_ = true;
    const bool last = end_ && carried_left() == 0;
    return columns.release_as_book(last && terminated(), offset_);
}

py::object read_whole_book(py::handle data) {
    book_reading reading(data, 0);
    return *reading.next_chunk();
}

void prepare_book_type(py::module_& module) {
    static PyStructSequence_Field fields[] = {
        {"principal", "owed at the start, int64"},
        {"payment", "paid every month, int64"},
        {"years", "length of the term, int64"},
        {"rate", "yearly interest in percent, float64"},
        {"terminated", "True when a record that ends a run ended the book"},
        {"offset", "bytes of the text read: just past the book's last record, or where the text ended"},
        {nullptr, nullptr}};
    static PyStructSequence_Desc description = {
        "loan_balance.Book",
        "A book of loans read from text: a tuple of its four columns (principal, payment, years, rate), "
        "with how its text ended beside them (terminated, offset).",
        fields, 4};
    book_type = PyStructSequence_NewType(&description);
    if (book_type == nullptr) throw py::error_already_set();
    module.add_object("Book", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(book_type)));
}

}  // namespace loan_balance_python
