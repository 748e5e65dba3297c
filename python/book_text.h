// SPDX-License-Identifier: Apache-2.0
// read_book(): books read from text exactly as the program reads them, from
// bytes-like objects or binary files, whole or a chunk of records at a time.
#ifndef LOAN_BALANCE_PYTHON_BOOK_TEXT_H
#define LOAN_BALANCE_PYTHON_BOOK_TEXT_H

#include <pybind11/pybind11.h>

#include <loan_balance.h>

#include "signal_watch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace loan_balance_python {

namespace py = pybind11;

// Makes the Book type, a tuple of (principal, payment, years, rate) with
// `terminated` and `offset` beside them, and adds it to the module.
void prepare_book_type(py::module_& module);

class chunk_reading;
class chunk_reader_thread;
struct read_chunk;

// A book read a chunk of records at a time, in memory bounded by the chunk.
// Like a generator, it is finished once it has raised: a fault in the text,
// a signal handler's exception or a file's error ends the iteration, and
// `offset` then stays where the last chunk given ended.
class book_chunks {
public:
    book_chunks(py::handle data, std::size_t records_a_chunk);
    ~book_chunks();
    book_chunks(const book_chunks&) = delete;
    book_chunks& operator=(const book_chunks&) = delete;

    // The next chunk, as a Book, or nothing once the book has ended. One
    // chunk at a time: a second call while one reads (from another thread,
    // or from the file's own read()) raises ValueError, as a generator does.
    std::optional<py::object> next_chunk();
    bool terminated() const { return end_ == loan_balance::read_end::terminated; }
    std::uint64_t offset() const { return offset_; }

private:
    read_chunk fetch(signal_watch& watch);
    void finish();
    void stop_reader();

    std::unique_ptr<chunk_reading> reading_;
    std::unique_ptr<chunk_reader_thread> reader_;  // for text in memory, once reading has begun
    std::unique_ptr<read_chunk> current_;          // fetched, not yet all given: a fault's records come first
    bool finished_ = false;
    bool reading_now_ = false;                   // a chunk is being read, with the GIL released or in the file's read()
    std::optional<loan_balance::read_end> end_;  // how the text ended, once the iteration has
    std::uint64_t offset_ = 0;                   // where the last chunk given ends
};

// read_book(data): the whole book as one Book.
py::object read_whole_book(py::handle data);

}  // namespace loan_balance_python

#endif
