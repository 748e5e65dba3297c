// SPDX-License-Identifier: Apache-2.0
// balances(): four arguments of any kind numpy and pandas offer, broadcast
// together, read a batch of records at a time by the value rules, and
// computed with the GIL released.
#ifndef LOAN_BALANCE_PYTHON_BOOK_ARGUMENTS_H
#define LOAN_BALANCE_PYTHON_BOOK_ARGUMENTS_H

#include <pybind11/pybind11.h>

namespace loan_balance_python {

namespace py = pybind11;

// Prepares the types the arguments are recognised by; needs the GIL, once.
void prepare_book_arguments();

// The balances, as a float64 array of the broadcast shape (a numpy float64
// for scalars alone), or a pandas Series on the index of the Series given.
py::object balances(py::handle principal, py::handle payment, py::handle years, py::handle rate);

}  // namespace loan_balance_python

#endif
