# SPDX-License-Identifier: Apache-2.0
"""Exact remaining balances of loans, stepped month by month."""
from typing import BinaryIO, Union

import numpy as np
import numpy.typing as npt

_Whole = npt.ArrayLike  # whole numbers: any integer dtype, or whole floats and objects
_Real = npt.ArrayLike

def balances(principal: _Whole, payment: _Whole, years: _Whole, rate: _Real) -> Union[npt.NDArray[np.float64], np.float64]:
    """The balance of every loan at the end of its term, as a float64 array
    (a numpy float64 when every argument is a scalar)."""

def balance(principal: int, payment: int, years: int, rate: float) -> float:
    """The balance of one loan at the end of its term."""

def read_book(
    data: Union[bytes, bytearray, memoryview, BinaryIO]
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """(principal, payment, years, rate) read from text exactly as the
    loan_balance program reads it, up to a terminating record."""

def format_balance(balance: float) -> str:
    """The loan_balance program's text for a balance ("%g", every NaN "nan")."""
