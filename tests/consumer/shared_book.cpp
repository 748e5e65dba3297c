// SPDX-License-Identifier: Apache-2.0
// A consumer's own shared library with the static library linked into it, as
// a Python module or a database extension is: it links only if the library
// is position-independent. It reads a book from text and sums its balances.
#include <loan_balance.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "shared_book.h"

namespace {

struct text_left {
    const char* text;
    std::size_t size;
};

std::size_t fill(void* context, unsigned char* buffer, std::size_t capacity) {
    auto& left = *static_cast<text_left*>(context);
    const std::size_t n = left.size < capacity ? left.size : capacity;
    std::memcpy(buffer, left.text, n);
    left.text += n;
    left.size -= n;
    return n;
}

bool take(void* context, const loan_balance::loan_record* records, std::size_t count) {
    auto& book = *static_cast<std::vector<loan_balance::loan_record>*>(context);
    book.insert(book.end(), records, records + count);
    return true;
}

}  // namespace

double sum_of_balances(const char* text) {
    std::vector<loan_balance::loan_record> book;
    text_left left{text, std::strlen(text)};
    const loan_balance::read_outcome read = loan_balance::read_book({fill, &left}, {take, &book});
    if (read.end != loan_balance::read_end::terminated) return -1.0;
    std::vector<double> balances(book.size());
    loan_balance::balances_of_records(book.data(), book.size(), balances.data());
    double sum = 0.0;
    for (const double balance : balances) sum += balance;
    return sum;
}
