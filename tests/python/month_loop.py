# SPDX-License-Identifier: Apache-2.0
"""The month loop as a loan is defined, written here and nowhere else: the
reference the module and the extension are held to."""


def stepped(principal, payment, years, rate):
    """Each month the balance times the factor, then less the payment; Python
    rounds each line to a double on its own."""
    factor = (rate + 1200.0) / 1200.0
    balance = float(principal)
    for _ in range(years * 12):
        balance = balance * factor
        balance = balance - float(payment)
    return balance
