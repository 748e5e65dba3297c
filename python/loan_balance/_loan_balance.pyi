# SPDX-License-Identifier: Apache-2.0
"""The compiled part of loan_balance."""
from typing import BinaryIO, Iterator, Optional, SupportsFloat, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Whole = npt.ArrayLike  # whole numbers: integers, or whole floats, Decimals and Fractions
_Real = npt.ArrayLike
_Text = Union[bytes, bytearray, memoryview, BinaryIO]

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

def balances(principal: _Whole, payment: _Whole, years: _Whole, rate: _Real) -> npt.NDArray[np.float64] | np.float64:
    """The balance of every loan at the end of its term, as a float64 array
    (a numpy float64 when every argument is a scalar, a pandas Series when
    Series are given)."""

def balance(principal: SupportsIndex, payment: SupportsIndex, years: SupportsIndex, rate: SupportsFloat) -> float:
    """The balance of one loan at the end of its term."""

@overload
def read_book(data: _Text, chunksize: None = None) -> Book: ...
@overload
def read_book(data: _Text, chunksize: SupportsIndex) -> BookChunks: ...

def format_balance(balance: SupportsFloat) -> str:
    """The loan_balance program's text for a balance ("%g", every NaN "nan")."""
