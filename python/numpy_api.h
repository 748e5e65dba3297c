// SPDX-License-Identifier: Apache-2.0
// numpy's C API for every file of the module, from one table that the
// module's init imports, and numpy 2's accessors for the fields that numpy 1
// has only as struct fields.
#ifndef LOAN_BALANCE_PYTHON_NUMPY_API_H
#define LOAN_BALANCE_PYTHON_NUMPY_API_H

#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL loan_balance_numpy_api
#ifndef LOAN_BALANCE_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

// numpy 2 reaches these fields through accessors, which its headers define
// and which read either version's layout at run time; numpy 1's headers
// have the fields alone, the same as the accessors read there.
#if NPY_ABI_VERSION < 0x02000000
#define PyDataType_ELSIZE(descr) ((descr)->elsize)
#define PyArray_MultiIter_NDIM(multi) ((multi)->nd)
#define PyArray_MultiIter_DIMS(multi) ((multi)->dimensions)
#define PyArray_MultiIter_SIZE(multi) ((multi)->size)
#endif

#endif
