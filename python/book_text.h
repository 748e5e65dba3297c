// SPDX-License-Identifier: Apache-2.0
// read_book(): books read from text exactly as the program reads them, from
// bytes-like objects or binary files, whole or a chunk of records at a time.
#ifndef LOAN_BALANCE_PYTHON_BOOK_TEXT_H
#define LOAN_BALANCE_PYTHON_BOOK_TEXT_H

#include <pybind11/pybind11.h>

#include <loan_balance.h>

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

class book_text;

// A book read a chunk of records at a time, in memory bounded by the
// chunk; the whole book is one chunk as long as the book.
class book_reading {
public:
    // `chunk` records a chunk, or 0 for the whole book in one.
    book_reading(py::handle data, std::size_t chunk);
    ~book_reading();
    book_reading(const book_reading&) = delete;
    book_reading& operator=(const book_reading&) = delete;

    // The next chunk, as a Book, or nothing once the book has ended. One
    // chunk at a time: a second call while one reads (from another thread,
    // or from the file's own read()) raises ValueError, as a generator does.
    std::optional<py::object> next_chunk();
    bool terminated() const { return end_ == loan_balance::read_end::terminated; }
    std::uint64_t offset() const { return offset_; }

private:
    void reserve_chunk(struct book_columns& columns) const;
    void read_more(struct book_columns& columns);
    std::size_t carried_left() const { return carried_.size() - carried_from_; }

    std::unique_ptr<book_text> text_;
    std::size_t chunk_;
    // Records read past a chunk's end, from carried_from_ on: at most a run.
    std::vector<loan_balance::loan_record> carried_;
    std::size_t carried_from_ = 0;
    std::optional<loan_balance::read_end> end_;  // how the text ended, once it has
    std::uint64_t offset_ = 0;                   // bytes read, from the text's start
    bool chunk_given_ = false;
    bool reading_ = false;  // a chunk is being read, with the GIL released or in the file's read()
};

// read_book(data): the whole book as one Book.
py::object read_whole_book(py::handle data);

}  // namespace loan_balance_python

#endif
