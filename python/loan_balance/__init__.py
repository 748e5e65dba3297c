# SPDX-License-Identifier: Apache-2.0
"""Exact remaining balances of loans, stepped month by month.

Each month the balance is multiplied by (rate + 1200) / 1200 and then the
payment is taken off, each operation rounded to a double on its own, for
years * 12 months. Every result is bit for bit what the loan_balance
program computes for the same record: no annuity formula, no fused
multiply-add. Terms of billions of years are found exactly too; Ctrl-C
stops such a long computation with KeyboardInterrupt.

    balances(principal, payment, years, rate) -> balances, as numpy or pandas
    balance(principal, payment, years, rate)  -> one balance, a float
    read_book(data)            -> a Book (principal, payment, years, rate) from text
    read_book(data, chunksize) -> an iterator of Books, a chunk of records each
    format_balance(balance)    -> the program's text for a balance
"""
from ._loan_balance import Book, BookChunks, __version__, balance, balances, format_balance, read_book

__all__ = ["Book", "BookChunks", "balance", "balances", "format_balance", "read_book"]
