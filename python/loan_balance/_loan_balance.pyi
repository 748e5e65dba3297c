# SPDX-License-Identifier: Apache-2.0
"""The compiled part of loan_balance."""
import array
import mmap
from decimal import Decimal
from fractions import Fraction
from typing import Any, Iterator, Protocol, SupportsFloat, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

__version__: str

# One value: a whole number is any integer, or a float, Decimal or Fraction
# whose value is whole; a rate is any real number.
_WholeScalar = Union[SupportsIndex, float, Decimal, Fraction, np.floating[Any]]
_RealScalar = Union[SupportsFloat, SupportsIndex]
# The same as balances() tells them from arrays, which have __index__ and
# __float__ too.
_Number = Union[int, float, Decimal, Fraction, np.integer[Any], np.floating[Any]]
# Many values: arrays, lists, masked arrays, pandas Series; scalars broadcast.
_Whole = npt.ArrayLike
_Real = npt.ArrayLike

class _Reader(Protocol):
    """A file opened in binary mode, or anything whose read(size) gives bytes."""
    def read(self, __size: int) -> object: ...

_Text = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[Any]", npt.NDArray[Any], _Reader]

class Book(Tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64]]):
    """A book read from text: (principal, payment, years, rate), and how its text ended."""
    @property
    def principal(self) -> npt.NDArray[np.int64]: ...
    @property
    def payment(self) -> npt.NDArray[np.int64]: ...
    @property
    def years(self) -> npt.NDArray[np.int64]: ...
    @property
    def rate(self) -> npt.NDArray[np.float64]: ...
    @property
    def terminated(self) -> bool: ...
    @property
    def offset(self) -> int: ...

class BookChunks(Iterator[Book]):
    """A book read a chunk of records at a time."""
    def __iter__(self) -> "BookChunks": ...
    def __next__(self) -> Book: ...
    @property
    def terminated(self) -> bool: ...
    @property
    def offset(self) -> int: ...

# Scalars are array-like too: the first match decides, as numpy's own stubs have it.
@overload
def balances(  # type: ignore[misc]
    principal: _Number, payment: _Number, years: _Number, rate: _Number
) -> np.float64:
    """The balance of every loan at the end of its term: a numpy float64 when
    every argument is a scalar, a pandas Series when Series are given, else a
    float64 array of the arguments' broadcast shape."""
@overload
def balances(principal: pd.Series, payment: _Whole, years: _Whole, rate: _Real) -> pd.Series: ...
@overload
def balances(principal: _Whole, payment: pd.Series, years: _Whole, rate: _Real) -> pd.Series: ...
@overload
def balances(principal: _Whole, payment: _Whole, years: pd.Series, rate: _Real) -> pd.Series: ...
@overload
def balances(principal: _Whole, payment: _Whole, years: _Whole, rate: pd.Series) -> pd.Series: ...
# Where pandas has no types of its own, a Series is Any, which the four above match first.
@overload
def balances(  # type: ignore[misc]
    principal: _Whole, payment: _Whole, years: _Whole, rate: _Real
) -> npt.NDArray[np.float64]: ...
def balance(principal: _WholeScalar, payment: _WholeScalar, years: _WholeScalar, rate: _RealScalar) -> float:
    """The balance of one loan at the end of its term."""

@overload
def read_book(data: _Text, chunksize: None = None) -> Book: ...
@overload
def read_book(data: _Text, chunksize: SupportsIndex) -> BookChunks: ...

def format_balance(balance: SupportsFloat) -> str:
    """The loan_balance program's text for a balance ("%g", every NaN "nan")."""
