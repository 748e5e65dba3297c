// SPDX-License-Identifier: Apache-2.0
// numpy's C API for every file of the module, from one table that the
// module's init imports, and the accessors numpy 2 requires where numpy 1
// has only the struct fields.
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

// numpy 2 hides these fields behind accessors; numpy 1 has the fields alone.
#ifndef PyDataType_ELSIZE
#define PyDataType_ELSIZE(descr) ((descr)->elsize)
#endif
#ifndef PyArray_MultiIter_NDIM
#define PyArray_MultiIter_NDIM(multi) (reinterpret_cast<PyArrayMultiIterObject*>(multi)->nd)
#define PyArray_MultiIter_DIMS(multi) (reinterpret_cast<PyArrayMultiIterObject*>(multi)->dimensions)
#define PyArray_MultiIter_SIZE(multi) (reinterpret_cast<PyArrayMultiIterObject*>(multi)->size)
#endif

#endif
