// SPDX-License-Identifier: Apache-2.0
#include "book_text.h"

#include "numpy_api.h"
#include "signal_watch.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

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
    // Asked after every fill: false ends the reading (by `interrupted`).
    loan_balance::stop_check check{};
    // The records the next read wants at most: a read of a few records is
    // given a few kilobytes a fill, not a whole buffer of the library's.
    std::uint64_t fill_hint = std::numeric_limits<std::uint64_t>::max();

    static std::size_t fill(void* context, unsigned char* buffer, std::size_t capacity) {
        auto& text = *static_cast<book_text*>(context);
        capacity = text.hinted(capacity);
        const std::size_t given =
            text.file_ ? text.fill_from_file(buffer, capacity) : text.fill_from_buffer(buffer, capacity);
        if (!text.check.keep_going(text.check.context)) throw interrupted{};
        if (text.keeps_last_fill && text.file_) text.last_fill_.assign(reinterpret_cast<const char*>(buffer), given);
        text.given_ += given;
        return given;
    }

    // Held in memory, which may be read on any thread: not a file's reads.
    bool in_memory() const { return !file_; }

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
    std::size_t hinted(std::size_t capacity) const {
        constexpr std::uint64_t bytes_a_record = 64, fewest_bytes = 4096;
        const std::uint64_t wanted =
            fill_hint < fewest_bytes / bytes_a_record ? fewest_bytes : fill_hint * bytes_a_record;
        return static_cast<std::size_t>(std::min<std::uint64_t>(capacity, wanted));
    }

    // A buffer's bytes: a flat run of bytes in its own order, whatever its
    // stride, or the bytes of any C-contiguous buffer as they lie in memory.
    void open_buffer(py::handle data) {
        Py_buffer& view = buffer_.view;
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_STRIDES) != 0) throw py::error_already_set();
        buffer_.held = true;
        bytes_ = static_cast<const unsigned char*>(view.buf);
        length_ = static_cast<std::uint64_t>(view.len);
        if (view.ndim == 1 && view.itemsize == 1) {
            stride_ = view.strides[0];
        } else if (!PyBuffer_IsContiguous(&view, 'C')) {
            throw py::type_error(
                "read_book reads a flat run of bytes, or any buffer whose bytes lie in one C-contiguous block; "
                "this one has " +
                std::to_string(view.ndim) + " dimensions of items of " + std::to_string(view.itemsize) +
                " bytes, not in one block: pass bytes(memoryview(data)) or numpy.ascontiguousarray(data)");
        }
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
// result, with no copy at the end. Grown with the GIL, which it takes.
template <typename Value>
class array_column {
public:
    explicit array_column(int type) : type_(type) {}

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

// Large memory backed with huge pages where the system offers them, as
// numpy backs its own large arrays: it fills with a page fault per 2 MB,
// not one per 4 KB.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t page = 4096;
    constexpr std::size_t large = std::size_t{4} << 20;
    if (bytes < large) return;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (first + page - 1) & ~(page - 1);
    // Advice: were it refused, the memory would only fill more slowly.
    madvise(reinterpret_cast<void*>(start), first + bytes - start, MADV_HUGEPAGE);
#endif
}

// A column of a chunk, in memory of its own, which the array made of it
// takes over: it is filled without the GIL (on the reader's thread), and
// handed to numpy without a copy.
template <typename Value>
class loose_column {
public:
    explicit loose_column(int type) : type_(type) {}
    ~loose_column() { std::free(data_); }
    loose_column(loose_column&& other) noexcept
        : type_(other.type_),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    loose_column& operator=(loose_column&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }

    void reserve(std::size_t capacity) {
        capacity = std::max<std::size_t>(capacity, 1);  // numpy is given memory even for no values
        if (capacity <= capacity_) return;
        void* const grown = std::realloc(data_, capacity * sizeof(Value));
        if (grown == nullptr) throw std::bad_alloc();
        advise_huge_pages(grown, capacity * sizeof(Value));
        data_ = static_cast<Value*>(grown);
        capacity_ = capacity;
    }

    Value* grow_by(std::size_t count) {
        if (size_ + count > capacity_) reserve(std::max({size_ + count, 2 * capacity_, std::size_t{1} << 16}));
        Value* const end = data_ + size_;
        size_ += count;
        return end;
    }

    std::size_t size() const { return size_; }

    // The array, which frees the memory once it goes; needs the GIL.
    py::object release_as_array() {
        reserve(1);
        npy_intp length = static_cast<npy_intp>(size_);
        PyObject* const array = PyArray_SimpleNewFromData(1, &length, type_, data_);
        if (array == nullptr) throw py::error_already_set();
        auto owned = py::reinterpret_steal<py::object>(array);
        PyObject* const owner =
            PyCapsule_New(data_, nullptr, [](PyObject* capsule) { std::free(PyCapsule_GetPointer(capsule, nullptr)); });
        if (owner == nullptr) throw py::error_already_set();  // the memory stays this column's
        data_ = nullptr;  // the capsule's from here, even if the array does not take it
        size_ = capacity_ = 0;
        if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) != 0) throw py::error_already_set();
        return owned;
    }

private:
    int type_;
    Value* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The four columns of a book, of either kind.
template <template <typename> class Column>
struct columns_of {
    Column<std::int64_t> principal{NPY_INT64}, payment{NPY_INT64}, years{NPY_INT64};
    Column<double> rate{NPY_DOUBLE};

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

    // Needs the GIL.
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

using book_columns = columns_of<array_column>;
using chunk_columns = columns_of<loose_column>;

namespace {

// The library's sink: records into `into` (a book's columns, a list, or a
// record kept aside), asking `check` after each run.
template <typename Into>
struct sink_into {
    Into& into;
    const loan_balance::stop_check& check;

    static bool take(void* context, const loan_record* records, std::size_t count) {
        auto& sink = *static_cast<sink_into*>(context);
        sink.into.append(records, count);
        if (!sink.check.keep_going(sink.check.context)) throw interrupted{};
        return true;
    }
};

// The one record a read of at most one gives, if any.
struct one_record {
    std::optional<loan_record> record;
    void append(const loan_record* records, std::size_t count) {
        if (count > 0) record = records[0];
    }
};

bool is_fault(loan_balance::read_end end) {
    return end == loan_balance::read_end::unfinished || end == loan_balance::read_end::malformed;
}

[[noreturn]] void raise_fault(loan_balance::read_end end, std::uint64_t offset) {
    const std::string at = std::to_string(offset);
    if (end == loan_balance::read_end::unfinished)
        throw py::value_error("the record at byte " + at + " is unfinished: the text ends inside it");
    throw py::value_error("the record at byte " + at +
                          " is malformed: it holds text that is not the next number of principal, payment, years "
                          "and rate");
}

}  // namespace

// A chunk read: its records, where its text ends and how.
struct read_chunk {
    chunk_columns columns;
    std::uint64_t offset = 0;  // just past the last record, or where the text ended
    // stopped: more follows; terminated or text_ended: the book's last chunk;
    // unfinished or malformed: a fault follows the records, in the record
    // that begins at fault_at.
    loan_balance::read_end end = loan_balance::read_end::stopped;
    std::uint64_t fault_at = 0;
};

// The text read a chunk at a time, each chunk's end known exactly: a read of
// at most a chunk's records, then a read of one more, which tells whether
// the book ends with the chunk and is carried into the next.
class chunk_reading {
public:
    chunk_reading(py::handle data, std::size_t records_a_chunk) : text_(data), chunk_(records_a_chunk) {
        text_.keeps_last_fill = true;  // each read starts again inside the last one's fill
    }

    bool in_memory() const { return text_.in_memory(); }
    std::size_t records_a_chunk() const { return chunk_; }
    bool over() const { return over_; }  // the reads have come to the end of the book, or to a fault

    // Reads the next chunk into `next`, which holds no records. `check`
    // is asked after each fill and run; when it says stop, `interrupted` is
    // thrown, and the reading is over.
    void read(read_chunk& next, const loan_balance::stop_check& check) {
        const std::optional<std::uint64_t> most = text_.most_records_left();
        next.columns.reserve(most ? static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, *most + 1))
                                  : std::min<std::size_t>(chunk_, std::size_t{1} << 16));
        chunk_columns& into = next.columns;
        if (probe_) {
            into.append(&*probe_, 1);
            next.offset = probe_end_;
            probe_.reset();
        }
        text_.check = check;
        loan_balance::read_end end = loan_balance::read_end::stopped;
        if (into.size() < chunk_) {
            end = read_records(chunk_ - into.size(), into, check);
            next.offset = read_to_;
        }
        if (end == loan_balance::read_end::stopped) {
            one_record past;
            end = read_records(1, past, check);
            probe_ = past.record;
            probe_end_ = read_to_;
        }
        next.end = end;
        over_ = end != loan_balance::read_end::stopped;
        if (is_fault(end))
            next.fault_at = read_to_;
        else if (over_)
            next.offset = read_to_;  // just past a record that ends the run, or the end of the text
    }

private:
    // Up to `most` records from where the last read ended.
    template <typename Into>
    loan_balance::read_end read_records(std::uint64_t most, Into& into, const loan_balance::stop_check& check) {
        text_.go_back_to(read_to_);
        text_.fill_hint = most;
        sink_into<Into> sink{into, check};
        const loan_balance::read_outcome outcome =
            loan_balance::read_book({book_text::fill, &text_}, {sink_into<Into>::take, &sink}, most);
        read_to_ += outcome.offset;
        return outcome.end;
    }

    book_text text_;
    std::size_t chunk_;
    std::optional<loan_record> probe_;  // the record after the last chunk read
    std::uint64_t probe_end_ = 0;
    std::uint64_t read_to_ = 0;  // where the text's next read starts
    bool over_ = false;
};

namespace {

// Beside a thread that runs Python, a thread that gives up the GIL waits
// about 5 ms (the interpreter's switch interval) to take it back, where a
// chunk of 10,000 records takes a twentieth of that to read. So text held in
// memory is read on a thread of its own, which never takes the GIL, a few
// chunks ahead of the caller's thread: that thread gives up the GIL only to
// wait for a chunk, and while it waits to take it back the reader goes on.
// Two chunks are read ahead, and once the GIL has been slow to come back,
// as many as hold about this many records (16 MB), some 10 ms of reading.
constexpr std::size_t most_records_ahead = std::size_t{1} << 19;
constexpr std::size_t fewest_chunks_ahead = 2;
constexpr auto contended_wait = std::chrono::milliseconds(1);

// This process's id; needs the GIL.
long this_process() { return py::module_::import("os").attr("getpid")().cast<long>(); }

}  // namespace

class chunk_reader_thread {
public:
    chunk_reader_thread(chunk_reading& reading, std::size_t records_a_chunk)
        : reading_(reading),
          most_ahead_contended_(std::max(fewest_chunks_ahead, most_records_ahead / records_a_chunk)),
          owner_(this_process()),
          thread_([this] { run(); }) {}

    // Not in a process forked from the one it began in (see stop_reader).
    ~chunk_reader_thread() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();  // within a run of records: the reader asks after each
    }

    chunk_reader_thread(const chunk_reader_thread&) = delete;
    chunk_reader_thread& operator=(const chunk_reader_thread&) = delete;

    // False in a process forked from the one it began in, which has none of
    // its thread: the lock and the condition may be held there for good.
    bool ours() const { return owner_ == this_process(); }

    // The next chunk, waited for with the GIL released, and looking for
    // Ctrl-C meanwhile on the main thread (`interrupted` when a handler
    // raised); the reader's own failure is raised here.
    read_chunk next(signal_watch& watch) {
        if (!ours())
            throw py::value_error("this BookChunks was begun before the process forked: begin another in this one");
        std::unique_lock<std::mutex> lock(mutex_);
        if (ready_.empty() && !over_) {
            lock.unlock();
            wait_for_a_chunk(watch);
            lock.lock();
        }
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            throw std::logic_error("read_book's reader ended without its last chunk");
        }
        read_chunk next = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();  // room for one more
        return next;
    }

private:
    void wait_for_a_chunk(signal_watch& watch) {
        std::optional<py::gil_scoped_release> released(std::in_place);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, signal_look_interval, [this] { return !ready_.empty() || over_; })) break;
            }
            if (!watch.keep_going()) {  // takes the GIL on the main thread
                released.reset();
                throw interrupted{};
            }
        }
        const auto waited = std::chrono::steady_clock::now();
        released.reset();
        if (std::chrono::steady_clock::now() - waited >= contended_wait) {
            const std::lock_guard<std::mutex> lock(mutex_);
            most_ahead_ = most_ahead_contended_;
        }
    }

    void run() {
        const loan_balance::stop_check check{
            [](void* self) { return !static_cast<chunk_reader_thread*>(self)->stopping_.load(); }, this};
        try {
            for (;;) {
                read_chunk next;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return stopping_ || ready_.size() < most_ahead_; });
                    if (stopping_) return;
                }
                reading_.read(next, check);
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    ready_.push_back(std::move(next));
                    over_ = reading_.over();
                }
                changed_.notify_all();
                if (reading_.over()) return;
            }
        } catch (const interrupted&) {
            // stopping
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
                over_ = true;
            }
            changed_.notify_all();
        }
    }

    chunk_reading& reading_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<read_chunk> ready_;  // read, in order, not yet taken
    std::size_t most_ahead_ = fewest_chunks_ahead;
    const std::size_t most_ahead_contended_;
    std::atomic<bool> stopping_{false};
    bool over_ = false;  // the last chunk is read, or the reader failed
    std::exception_ptr failure_;
    const long owner_;    // a process forked from this one has no reader thread
    std::thread thread_;  // last: it starts once everything it uses is made
};

book_chunks::book_chunks(py::handle data, std::size_t records_a_chunk)
    : reading_(std::make_unique<chunk_reading>(data, records_a_chunk)) {}

book_chunks::~book_chunks() { stop_reader(); }  // before the text it reads goes

void book_chunks::stop_reader() {
    if (reader_ && !reader_->ours()) reader_.release();  // a forked copy, whose parts are not to be touched
    reader_.reset();
}

// The next chunk: from the reader thread for text in memory, else read here
// with the GIL released but for the file's reads.
read_chunk book_chunks::fetch(signal_watch& watch) {
    if (reading_->in_memory()) {
        if (!reader_) reader_ = std::make_unique<chunk_reader_thread>(*reading_, reading_->records_a_chunk());
        return reader_->next(watch);
    }
    read_chunk next;
    const py::gil_scoped_release released;
    reading_->read(next, watch.check());
    return next;
}

std::optional<py::object> book_chunks::next_chunk() {
    // Set and cleared with the GIL held, so two threads never both pass.
    if (reading_now_)
        throw py::value_error("this BookChunks is already reading a chunk: read it from one thread at a time");
    if (finished_) return std::nullopt;
    reading_now_ = true;
    struct done_reading {
        bool& reading;
        ~done_reading() { reading = false; }
    } const done{reading_now_};
    try {
        if (!current_) {
            signal_watch watch;
            try {
                current_ = std::make_unique<read_chunk>(fetch(watch));
            } catch (const interrupted&) {
                throw py::error_already_set();  // the signal handler's exception
            }
        }
        read_chunk& next = *current_;
        // A fault is raised once the records before it have been given, by
        // the call whose chunk would hold it.
        if (is_fault(next.end) && next.columns.size() == 0) {
            end_ = next.end;
            finish();
            raise_fault(next.end, next.fault_at);
        }
        offset_ = next.offset;
        py::object book = next.columns.release_as_book(next.end == loan_balance::read_end::terminated, offset_);
        if (!is_fault(next.end)) {  // else the fault's turn comes next
            if (next.end != loan_balance::read_end::stopped) {
                end_ = next.end;
                finish();
            }
            current_.reset();
        }
        return book;
    } catch (...) {
        finish();
        throw;
    }
}

void book_chunks::finish() {
    finished_ = true;
    stop_reader();
}

py::object read_whole_book(py::handle data) {
    book_text text(data);
    book_columns columns;
    const std::optional<std::uint64_t> most = text.most_records_left();
    try {  // room for the whole book at once where the text's length bounds it: the columns never move
        columns.reserve(most ? static_cast<std::size_t>(*most) : std::size_t{1} << 16);
    } catch (const py::error_already_set& error) {
        if (!error.matches(PyExc_MemoryError)) throw;
        columns.reserve(std::size_t{1} << 16);  // then grow as it fills
    }
    signal_watch watch;
    const loan_balance::stop_check check = watch.check();
    text.check = check;
    sink_into<book_columns> sink{columns, check};
    loan_balance::read_outcome outcome{};
    try {
        const py::gil_scoped_release released;
        outcome = loan_balance::read_book({book_text::fill, &text}, {sink_into<book_columns>::take, &sink});
    } catch (const interrupted&) {
        throw py::error_already_set();  // the signal handler's exception
    }
    if (is_fault(outcome.end)) raise_fault(outcome.end, outcome.offset);
    return columns.release_as_book(outcome.end == loan_balance::read_end::terminated, outcome.offset);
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
