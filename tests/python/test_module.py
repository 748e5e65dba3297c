# SPDX-License-Identifier: Apache-2.0
"""The Python module against a month loop written here and the program's own
output, and at numpy's and pandas' boundary: one rule for every value,
whatever holds it; broadcasting, strides and byte order; pandas' pairing by
label; read_book from every kind of text, whole or in chunks; Ctrl-C during
long work."""
import array
import datetime
import io
import mmap
import os
import re
import signal
import struct
import subprocess
import threading
import time
import tracemalloc
from decimal import Decimal
from fractions import Fraction

import pytest

from month_loop import stepped

np = pytest.importorskip("numpy")
loan_balance = pytest.importorskip("loan_balance")

PROGRAM = os.environ.get("LOAN_BALANCE_PROGRAM")
SOURCE = os.environ.get("LOAN_BALANCE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


def bits(x):
    return struct.pack("<d", float(x)).hex()


def program_lines(text):
    if PROGRAM is None:
        pytest.skip("LOAN_BALANCE_PROGRAM does not name the program")
    result = subprocess.run([PROGRAM], input=text.encode(), capture_output=True, timeout=600)
    assert result.returncode == 0, result
    return result.stderr.decode().splitlines()


# Records of every kind: worked values, fused-multiply hazards, NaN, infinities,
# -0, saturated integers, no months, and long terms found without stepping them all.
RECORDS = [
    (100, 10, 1, 0.0), (100, 0, 1, 12.0), (100, 0, 1, 6.0), (100, 30, 1, -1200.0), (7, 0, 0, 3.0),
    (0, 0, 0, 5.0), (100000, 600, 30, 6.0), (250000, 1500, 25, 5.375), (1000000, 7000, 30, 7.25),
    (-5, 0, 1, -1200.0), (0, 1, 1, float("inf")), (5, 1, 3, float("nan")), (1, 1, 2, -float("inf")),
    (1000000, 0, 0, 1.0), (15, 0, -1, 1.0), (7, 0, 12, 1e-3), (2**63 - 1, -2**63, 40, 2500.0),
    (1000, 5, 341, 3.5), (1000, 5, 342, 3.5), (1000000, 4000, 5000, 4.25),
    (1000000000000000000, 0, 1000000000, -1.2e-6), (1000000, 0, 100000000, 1.2e-6),
    (7, 1, 100000000, -2400.0), (95238094, 1, 10000000000, 1.26e-5), (1, 1, 2**63 - 1, 0.0),
]


def columns(records):
    p, pay, y, r = zip(*records)
    return (np.array(p, dtype=np.int64), np.array(pay, dtype=np.int64), np.array(y, dtype=np.int64),
            np.array(r, dtype=np.float64))


def book_text(records):
    return "".join(f"{p} {pay} {y} {r!r}\n" for p, pay, y, r in records) + "0 0 0 0\n"


def test_balances_are_the_month_loops():
    got = loan_balance.balances(*columns(RECORDS))
    for record, value in zip(RECORDS, got):
        one = loan_balance.balance(*record)
        assert type(one) is float
        assert bits(one) == bits(value), record
        if 0 < record[2] <= 400:
            assert bits(value) == bits(stepped(*record)), f"{record}: {bits(value)} against {bits(stepped(*record))}"
    assert bits(got[9]) == bits(-0.0)  # -5 * 0 - 0


def test_balances_are_the_programs():
    got = loan_balance.balances(*columns(RECORDS))
    assert [loan_balance.format_balance(x) for x in got] == program_lines(book_text(RECORDS))


def test_a_large_book_matches_the_month_loop_and_the_program():
    rng = np.random.default_rng(3)
    n = 200_000
    principal = rng.integers(1000, 10**7, n)
    payment = rng.integers(-100, 10**5, n)
    years = rng.integers(-2, 60, n)
    rate = np.round(rng.uniform(-5, 40, n), 3)
    got = loan_balance.balances(principal, payment, years, rate)
    for i in rng.integers(0, n, 300):
        assert bits(got[i]) == bits(stepped(int(principal[i]), int(payment[i]), int(years[i]), float(rate[i])))
    records = list(zip(principal.tolist(), payment.tolist(), years.tolist(), rate.tolist()))
    assert [loan_balance.format_balance(x) for x in got] == program_lines(book_text(records))


def test_any_integer_dtype_byte_order_and_real_rate_dtype():
    expected = loan_balance.balances(100000, 600, 30, 6.0)
    for dtype in ("i1", "<i2", ">i2", ">i4", "<u4", ">i8", "u8", "<f4", ">f8", "O", np.longdouble):
        years = np.array([30], dtype=dtype)
        assert bits(loan_balance.balances(100000, 600, years, 6.0)[0]) == bits(expected), dtype
    for dtype in ("<f4", ">f8", "i4", ">u2", "O", np.longdouble):
        rate = np.array([6], dtype=dtype)
        assert bits(loan_balance.balances(100000, 600, 30, rate)[0]) == bits(expected), dtype
    big = np.array([2**63 - 1], dtype=">u8")
    assert bits(loan_balance.balances(big, 0, 0, 0)[0]) == bits(float(2**63 - 1))
    # A rate of float32 is its float32 value, converted exactly.
    assert bits(loan_balance.balances(100, 0, 1, np.float32(0.1))) == bits(stepped(100, 0, 1, float(np.float32(0.1))))


def test_broadcasting_strides_and_shapes():
    principal = np.arange(1, 7, dtype=np.int64).reshape(2, 3) * 1000
    years = np.array([[1], [30]], dtype=np.int32)  # broadcast along the rows
    rates = np.array([0.0, 6.0, 12.0])
    got = loan_balance.balances(principal, 5, years, rates)
    assert got.shape == (2, 3) and got.dtype == np.float64
    for i in range(2):
        for j in range(3):
            assert bits(got[i, j]) == bits(stepped(int(principal[i, j]), 5, int(years[i, 0]), rates[j]))
    # Fortran order, a reversed stride, a step of three and a read-only view.
    book = np.asfortranarray(np.arange(24, dtype=np.int64).reshape(4, 6) * 977)
    strided = np.arange(90, dtype=np.int16)[::-3]
    strided_years = np.arange(30, dtype=np.int64) % 7
    readonly = np.full(30, 4.5)
    readonly.setflags(write=False)
    for args in [(book, 3, 10, 6.0), (strided, 2, strided_years, readonly)]:
        got = loan_balance.balances(*args)
        dense = loan_balance.balances(*[np.ascontiguousarray(np.broadcast_to(a, got.shape)) for a in args])
        assert got.tobytes() == dense.tobytes()
        assert got.flags.c_contiguous
    assert loan_balance.balances([], [], [], []).shape == (0,)
    assert loan_balance.balances(np.zeros((3, 0), dtype=int), 1, 1, 1.0).shape == (3, 0)
    assert isinstance(loan_balance.balances(100, 10, 1, 0), np.float64)
    with pytest.raises(ValueError, match="broadcast"):
        loan_balance.balances([1, 2], [1, 2, 3], 1, 1.0)


def test_memory_beyond_the_output_stays_within_a_batch():
    # Int32 years and float32 rates are cast a buffer at a time, not copied
    # whole, and a nullable pandas column is read in place, not as objects.
    n = 2_000_000
    years = np.full(n, 30, dtype=np.int32)
    rates = np.full(n, 6.0, dtype=np.float32)
    arguments = [(100000, 600, years, rates)]
    pd = pytest.importorskip("pandas")
    arguments.append((100000, 600, pd.Series(years, dtype="Int64"), pd.Series(rates, dtype="Float64")))
    for args in arguments:
        tracemalloc.start()
        try:
            got = loan_balance.balances(*args)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak - got.nbytes < 2_000_000, peak
        assert bits(got[n - 1]) == bits(stepped(100000, 600, 30, 6.0))


class IntOnly:
    def __int__(self):
        return 30


class RaisingIndex:
    def __index__(self):
        raise RuntimeError("no index here")


class FloatOnly:
    def __float__(self):
        return 30.0


def placed(value, dtype=object):
    """The value at index 1 of a 1-D array, beside a good one."""
    array = np.empty(2, dtype=dtype)
    array[0], array[1] = 1, value
    return array


# One rule for every value, whether a dtype or an object holds it: what is
# refused, for every argument, with the error it raises.
FIELDS = ("principal", "payment", "years", "rate")
WHOLE_FIELDS = FIELDS[:3]
REFUSED = [
    # bools, complex numbers, dates, times, durations and text
    (True, FIELDS, TypeError, "boolean"), (np.bool_(True), FIELDS, TypeError, "boolean"),
    (1j, FIELDS, TypeError, "complex"), (np.complex64(1), FIELDS, TypeError, "complex"),
    (np.clongdouble(1), FIELDS, TypeError, "complex"),
    (datetime.date(2020, 1, 1), FIELDS, TypeError, "date or time"),
    (datetime.datetime(2020, 1, 1), FIELDS, TypeError, "date or time"),
    (np.datetime64("2020-01-01"), FIELDS, TypeError, "date or time"),
    (datetime.timedelta(1), FIELDS, TypeError, "duration"), (np.timedelta64(5, "s"), FIELDS, TypeError, "duration"),
    ("6", FIELDS, TypeError, "text"), (b"6", FIELDS, TypeError, "text"),
    # fractions where a whole number is due
    (1.5, WHOLE_FIELDS, ValueError, "not a whole number"),
    (np.longdouble(2**53) + np.longdouble(0.5), WHOLE_FIELDS, ValueError, "not a whole number"),
    (Decimal("30.5"), WHOLE_FIELDS, ValueError, "not a whole number"),
    (Fraction(61, 2), WHOLE_FIELDS, ValueError, "not a whole number"),
    (Decimal("1e-999999999"), WHOLE_FIELDS, ValueError, "not a whole number"),  # its ratio would take hours
    # missing values
    (None, FIELDS, ValueError, "missing value"), (np.nan, WHOLE_FIELDS, ValueError, "missing value"),
    (Decimal("NaN"), WHOLE_FIELDS, ValueError, "missing value"), (np.ma.masked, FIELDS, ValueError, "missing value"),
    # out of range
    (2**63, WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (-2**63 - 1, WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (np.uint64(2**63), WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (np.longdouble(2**63), WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (Decimal(2**63), WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (Fraction(2**63), WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (np.inf, WHOLE_FIELDS, OverflowError, "outside the signed 64-bit range"),
    (10**400, ("rate",), OverflowError, "outside the range of a double"),
    (Decimal("1e400"), ("rate",), OverflowError, "outside the range of a double"),
    (Decimal("-1e999999999"), ("rate",), OverflowError, "outside the range of a double"),
    (Fraction(10**400), ("rate",), OverflowError, "outside the range of a double"),
    # values that cannot be read as numbers at all
    (IntOnly(), FIELDS, TypeError, "could not be read as a number"),
    (RaisingIndex(), WHOLE_FIELDS, TypeError, "could not be read as a number: no index here"),
    (np.array([1, 2]), FIELDS, TypeError, "could not be read as a number"),
    # raw bytes, and a number with no exact value where a whole number is due
    (np.void(b"3"), FIELDS, TypeError, "raw bytes"), (np.void(b"nan"), FIELDS, TypeError, "raw bytes"),
    (FloatOnly(), WHOLE_FIELDS, TypeError, "no exact value"),
    # a 0-d array is its value
    (np.array(30.5), WHOLE_FIELDS, ValueError, "not a whole number"), (np.array(None), FIELDS, ValueError, "missing"),
]
if np.finfo(np.longdouble).max > np.finfo(np.float64).max:
    REFUSED.append((np.longdouble("1e400"), ("rate",), OverflowError, "outside the range of a double"))


def holders(value):
    """The value as an object array's element at index 1, as a scalar, and
    in an array of the dtype numpy gives it; each with where errors say it is."""
    yield placed(value), " at index 1"
    if isinstance(value, np.ndarray) or value is np.ma.masked:
        return
    yield value, ""
    own = np.array([value])
    if own.dtype != object:
        yield own, " at index 0"


@pytest.mark.parametrize("value, fields, error, message", REFUSED, ids=lambda v: repr(v)[:30])
def test_every_value_follows_one_rule_whatever_holds_it(value, fields, error, message):
    for field in fields:
        for holder, where in holders(value):
            args = {"principal": 1000, "payment": 1, "years": 1, "rate": 1.0, field: holder}
            with pytest.raises(error) as raised:
                loan_balance.balances(**args)
            said = str(raised.value)
            assert said.startswith(field + " "), said
            if "dtype is" not in said:  # else the dtype alone says it, for the whole argument
                assert message in said, said
                assert where in said if where else " at index" not in said, said
            if message.startswith("could not"):
                assert raised.value.__cause__ is not None  # the original, chained


def test_whole_values_of_every_type_are_taken_exactly():
    # 2**63 - 1 as a float is 2**63, out of range: taken through a float,
    # each of these would overflow.
    biggest = 2**63 - 1
    want = bits(float(biggest))
    for value in (biggest, np.int64(biggest), Decimal(biggest), Fraction(biggest), np.longdouble(biggest)):
        for holder in (value, placed(value)):
            got = loan_balance.balances(holder, 0, 0, 0.0)
            assert bits(np.ravel(got)[-1]) == want, repr(value)
    thirty = loan_balance.balance(100000, 600, 30, 6.0)
    for value in (30.0, np.float16(30), Decimal("30.000"), Fraction(60, 2), np.longdouble(30), np.uint8(30)):
        assert bits(loan_balance.balances(100000, 600, placed(value), 6.0)[1]) == bits(thirty), repr(value)
        assert bits(loan_balance.balances(100000, 600, value, 6.0)) == bits(thirty), repr(value)
    # A rate of any real type is its value rounded once to the nearest double.
    for value in (Decimal("6.0"), Fraction(6), np.longdouble(6), 6, np.float32(6)):
        assert bits(loan_balance.balances(100000, 600, 30, placed(value))[1]) == bits(thirty), repr(value)
    assert bits(loan_balance.balances(100, 0, 1, Decimal("0.1"))) == bits(stepped(100, 0, 1, 0.1))
    assert bits(loan_balance.balances(100, 0, 1, Fraction(1, 10))) == bits(stepped(100, 0, 1, 0.1))
    assert bits(loan_balance.balances(100, 0, 1, Decimal("Infinity"))) == bits(stepped(100, 0, 1, float("inf")))
    # A real number with __float__ alone is a rate; a 0-d array, of any dtype, is its value.
    assert bits(loan_balance.balances(100000, 600, 30, placed(FloatOnly()))[1]) == bits(stepped(100000, 600, 30, 30.0))
    for zero_d in (lambda v: np.array(v), lambda v: np.array(float(v)), lambda v: np.array(v, dtype=object),
                   lambda v: np.array(Fraction(v))):
        assert bits(loan_balance.balances(100000, 600, placed(zero_d(30)), 6.0)[1]) == bits(thirty), zero_d(30)
        assert bits(loan_balance.balances(100000, 600, 30, placed(zero_d(6)))[1]) == bits(thirty), zero_d(6)


def test_object_elements_are_held_while_their_own_code_runs():
    """An element whose __index__, __float__ or __repr__ drops the array's
    last reference to it is still read whole, and named in the error it
    raises."""
    holder = {}

    class Drops:
        def __init__(self, value, raises=False):
            self.value, self.raises = value, raises

        def read(self):
            holder["array"][0] = 1
            if self.raises:
                raise ArithmeticError("dropped, then failed")
            return self.value

        def __repr__(self):
            holder["array"][0] = 1
            return f"Drops({self.value})"

    class DropsIndex(Drops):
        def __index__(self):
            return self.read()

    class DropsFloat(Drops):
        def __float__(self):
            return float(self.read())

    def book(field, element):
        args = {"principal": 100000, "payment": 600, "years": 30, "rate": 6.0}
        holder["array"] = args[field] = np.array([element, 2], dtype=object)
        return args

    for field, kind, value in [("years", DropsIndex, 30), ("rate", DropsIndex, 6), ("rate", DropsFloat, 6)]:
        assert bits(loan_balance.balances(**book(field, kind(value)))[0]) == bits(stepped(100000, 600, 30, 6.0))
    infinite = loan_balance.balances(**book("rate", DropsFloat(float("inf"))))[0]
    assert bits(infinite) == bits(stepped(100000, 600, 30, float("inf")))
    # An __index__ that raises after dropping, and a __float__ alone where a whole number is due.
    for field, kind, value, said in [("years", DropsIndex, 30, "could not be read"), ("rate", DropsIndex, 6,
                                     "could not be read"), ("years", DropsFloat, 30, "has no exact value")]:
        with pytest.raises(TypeError, match=fr"{field} holds Drops\({value}\) \({kind.__name__}\) at index 0, "
                                            fr"which {said}"):
            loan_balance.balances(**book(field, kind(value, raises=kind is DropsIndex)))


@pytest.mark.parametrize("args, error, message", [
    (([1.5], 1, 1, 1.0), ValueError, r"principal holds 1\.5 at index 0, which is not a whole number"),
    (([2**64], 1, 1, 1.0), OverflowError, r"principal holds 18446744073709551616 .* outside the signed 64-bit range"),
    ((1, 1, np.array([[1, 2], [3, 4.5]]), 1.0), ValueError, r"years holds 4\.5 at index \(1, 1\)"),
    (([True], 1, 1, 1.0), TypeError, r"principal must hold whole numbers, but its dtype is bool; convert it first"),
    ((1, 1, 1, ["6"]), TypeError, r"rate must hold real numbers, but its dtype is <U1"),
    ((1, 1, 1, np.array(["2020-01-01"], dtype="M8[D]")), TypeError, r"rate must hold real numbers.*datetime64"),
    # Each argument's own index, where the book broadcasts it.
    ((np.ones((2, 3), dtype=int), 1, np.array([1, 2.5, 3]), 1.0), ValueError, r"years holds 2\.5 at index 1,"),
    ((np.ones((2, 3), dtype=int), 1, np.array([[1], [2.5]]), 1.0), ValueError, r"years holds 2\.5 at index \(1, 0\)"),
    # The first bad value in record order, whatever its argument.
    ((np.array([1, 1, 1, 1.5]), 1, 1, np.array([1, 1, None, 1], dtype=object)), ValueError,
     r"rate holds a missing value at index 2"),
    ((np.array([1, 1.5]), 1, 1, np.array([1, None], dtype=object)), ValueError, r"principal holds 1\.5 at index 1"),
    # A masked value is missing, whatever lies under the mask.
    ((100000, 600, np.ma.masked_array([30, 2**40], mask=[False, True]), 6.0), ValueError,
     r"years holds a missing value at index 1"),
])
def test_errors_say_which_argument_where_and_how_to_convert(args, error, message):
    with pytest.raises(error, match=message):
        loan_balance.balances(*args)


def test_masked_arrays_without_masked_values_compute_as_their_data():
    years = np.ma.masked_array([30, 1], mask=[False, False])
    assert loan_balance.balances(100000, 600, years, 6.0).tobytes() == \
        loan_balance.balances(100000, 600, np.array([30, 1]), 6.0).tobytes()


def test_a_mask_of_another_shape_broadcasts_to_its_values_or_is_refused():
    class OwnMask(np.ma.MaskedArray):
        own = None

        @property
        def mask(self):
            return self.own

    def masked(values, mask):
        array = np.ma.array(values).view(OwnMask)
        array.own = np.array(mask, dtype=bool)
        return array

    for mask in (np.zeros(100_000), [False, False], np.zeros((2, 1))):  # past the values, or wider
        with pytest.raises(ValueError, match=r"principal is a masked array whose mask has shape \(.*"
                                             r"which does not fit its values' shape \(1,\)"):
            loan_balance.balances(masked([5], mask), 1, 1000, 5.0)
    assert loan_balance.balances(masked([5, 6, 7], [False]), 1, 1, 0.0).tolist() == [-7.0, -6.0, -5.0]
    with pytest.raises(ValueError, match="principal holds a missing value at index 0"):
        loan_balance.balances(masked([5, 6, 7], [True]), 1, 1, 0.0)
    by_hand = np.ma.array([5])
    by_hand._mask = np.zeros(100_000, dtype=bool)
    with pytest.raises(ValueError, match="does not fit its values' shape"):
        loan_balance.balances(by_hand, 1, 1, 0.0)


def test_balance_takes_single_values_and_format_balance_writes_the_programs_text():
    with pytest.raises(TypeError, match="for arrays, use balances"):
        loan_balance.balance([1, 2], 1, 1, 1.0)
    cases = [(-20.0, "-20"), (112.68250301319698, "112.683"), (1e6, "1e+06"), (1.5e-5, "1.5e-05"),
             (float("-inf"), "-inf"), (-float("nan"), "nan"), (-0.0, "-0"), (0.0001, "0.0001"),
             (-1.2345678e-100, "-1.23457e-100")]
    for value, text in cases:
        assert loan_balance.format_balance(value) == text
    assert loan_balance.format_balance(3) == "3"


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake:
        version = re.search(r"project\(loan_balance VERSION ([0-9.]+)", cmake.read()).group(1)
    assert loan_balance.__version__ == version


def test_pandas_series_pair_by_label_and_give_a_series():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"principal": [100000, 100, 7], "payment": [600, 10, 0], "years": [30, 1, 0],
                          "rate": [6.0, 0.0, 3.0]}, index=["a", "b", "c"])
    got = loan_balance.balances(frame.principal, frame.payment, frame.years, frame.rate)
    assert isinstance(got, pd.Series) and list(got.index) == ["a", "b", "c"]
    frame["balance"] = got
    assert [loan_balance.format_balance(x) for x in frame.balance] == ["-451.504", "-20", "7"]
    # Series on different indexes are refused; aligned first, they give pandas' pairs.
    principal = pd.Series([100, 200], index=[1, 0])
    payment = pd.Series([1, 2], index=[0, 1])
    with pytest.raises(ValueError, match=r"principal and payment are pandas Series on different indexes.*"
                                         r"payment\.reindex\(principal\.index\)"):
        loan_balance.balances(principal, payment, 1, 0.0)
    aligned = loan_balance.balances(principal, payment.reindex(principal.index), 1, 0.0)
    assert aligned.to_dict() == {0: 188.0, 1: 76.0} and list(aligned.index) == [1, 0]
    with pytest.raises(ValueError, match="a Series pairs only with values of its own length"):
        loan_balance.balances(pd.Series([1, 2]), np.ones((2, 2), dtype=int), 1, 0.0)
    # A nullable column works while it holds no missing value, and names one when it does.
    nullable = frame.years.astype("Int64")
    assert bits(loan_balance.balances(frame.principal, frame.payment, nullable, frame.rate)["b"]) == bits(-20.0)
    nullable["b"] = pd.NA
    with pytest.raises(ValueError, match=r"years holds a missing value at position 1 \(label 'b'\)"):
        loan_balance.balances(frame.principal, frame.payment, nullable, frame.rate)
    with pytest.raises(TypeError, match="years must hold whole numbers, but its dtype is bool"):
        loan_balance.balances(1000, 0, pd.Series([True], dtype="boolean"), 6.0)
    # A column of floats read with a missing value: NaN is named as missing.
    with pytest.raises(ValueError, match=r"principal holds a missing value at position 2 \(label 30\)"):
        loan_balance.balances(pd.Series([1.0, 2.0, None], index=[10, 20, 30]), 1, 1, 1.0)


READ_CASES = [
    (b"100 10 1 0\n0 0 0 0 not read", 1, True, 18, None),
    (b"\t+7 -0 00012 1e-3\n 8 1\n2\n-INF 99999999999999999999 1 1 nan(x)\n", 3, False, 62, None),  # the end
    (b"", 0, False, 0, None),
    (b"1 2 3 4\n5 6", None, None, None, "the record at byte 8 is unfinished"),
    (b"1 2 3 4\n  5 6 x 8\n", None, None, None, "the record at byte 10 is malformed"),
    (b"1 2 3 1e 0 0 0 0", None, None, None, "the record at byte 0 is malformed"),
]


class OverReader(io.RawIOBase):
    """A reader that gives one byte more than asked, as a careless one might."""

    def __init__(self, data):
        self.data = data

    def read(self, size=-1):
        size = size + 1
        out, self.data = self.data[:size], self.data[size:]
        return out


@pytest.mark.parametrize("text, count, terminated, offset, error", READ_CASES)
def test_read_book_from_bytes_and_files(text, count, terminated, offset, error):
    for data in (text, bytearray(text), memoryview(text), io.BytesIO(text), io.BufferedReader(io.BytesIO(text), 1),
                 OverReader(text)):
        if error:
            with pytest.raises(ValueError, match=error):
                loan_balance.read_book(data)
            continue
        book = loan_balance.read_book(data)
        principal, payment, years, rate = book
        assert len(principal) == count
        assert (principal.dtype, payment.dtype, years.dtype, rate.dtype) == (np.int64, np.int64, np.int64, np.float64)
        assert (book.terminated, book.offset) == (terminated, offset), data


def mmap_of(data):
    memory = mmap.mmap(-1, len(data))
    memory.write(data)
    return memory


def test_read_book_reads_a_views_own_bytes_and_keeps_every_byte_a_file_gives():
    text = b"1 2 3 4\n0 0 0 0\n"
    interleaved = bytes(b for pair in zip(text, b"9" * len(text)) for b in pair)
    assert [a.tolist() for a in loan_balance.read_book(memoryview(interleaved)[::2])] == [[1], [2], [3], [4.0]]
    backwards = memoryview(b" " * 300 + b"0 0 0 0 4 3 2 1")[::-1]  # reads "1 2 3 4 0 0 0 0" and the spaces
    assert [a.tolist() for a in loan_balance.read_book(backwards)] == [[1], [2], [3], [4.0]]
    # Any buffer whose bytes lie in one block is read as those bytes, whatever its items and shape.
    text = b"1 2 3 4\n5 6 7 8\n"
    for data in (np.frombuffer(text, dtype=np.uint8).reshape(2, 8), memoryview(text).cast("q"),
                 array.array("i", text), mmap_of(text)):
        assert [a.tolist() for a in loan_balance.read_book(data)] == [[1, 5], [2, 6], [3, 7], [4.0, 8.0]], data
    square = memoryview(bytearray(b"1 2 3 4 ")).cast("B", (4, 2))[::2]  # two dimensions, not in one block
    with pytest.raises(TypeError, match="flat run of bytes, or any buffer whose bytes lie in one C-contiguous block"):
        loan_balance.read_book(square)
    square.release()  # a BufferError, were the refused view still held
    book = loan_balance.read_book(OverReader(b"1234567 1 1 1\n" * 100_000))
    assert len(book.principal) == 100_000 and set(book.principal.tolist()) == {1234567}


def test_read_book_reads_as_the_program_reads():
    text = (b"100 10 1 0 100\n0 1 12 100 0 1\n6\n100 30 1 -1200 7 0 0 3 -5 0 1 -1200 0 1 1 inf +7 -0 00012 1e-3 "
            b"1000 0 1 0x1.8p3 1 0 1 0.1000000000000000055511151231257827021181583404541015625 "
            b"99999999999999999999 0 0 1 0 0 0 0 junk")
    book = loan_balance.read_book(text)
    assert book.principal[-1] == 2**63 - 1 and book.terminated and text[book.offset:] == b" junk"
    got = [loan_balance.format_balance(x) for x in loan_balance.balances(*book)]
    assert got == program_lines(text.decode())


def test_read_book_refuses_what_is_not_binary_text():
    with pytest.raises(TypeError, match="not str"):
        loan_balance.read_book("1 2 3 4")
    with pytest.raises(TypeError, match="binary mode"):
        loan_balance.read_book(io.StringIO("1 2 3 4"))
    with pytest.raises(TypeError, match="bytes or a binary file"):
        loan_balance.read_book(12)

    class FailingFile:
        def read(self, size):
            raise OSError("disk gone")
    with pytest.raises(OSError, match="disk gone"):
        loan_balance.read_book(FailingFile())


@pytest.mark.parametrize("chunksize", [1, 999, 4096, 8192, 25_000])
def test_read_book_in_chunks_gives_the_whole_book(chunksize):
    rng = np.random.default_rng(5)
    records = list(zip(rng.integers(-10**6, 10**12, 20_000).tolist(), rng.integers(0, 10**5, 20_000).tolist(),
                       rng.integers(1, 60, 20_000).tolist(), np.round(rng.uniform(0, 20, 20_000), 4).tolist()))
    text = book_text(records).encode() + b"after the end"
    whole = loan_balance.read_book(text)
    for data in (text, OverReader(text), io.BufferedReader(io.BytesIO(text), 1000)):
        chunks = loan_balance.read_book(data, chunksize=chunksize)
        got = list(chunks)
        assert [len(c.principal) for c in got[:-1]] == [chunksize] * (len(got) - 1)
        assert 0 < len(got[-1].principal) <= chunksize
        for i in range(4):
            assert np.concatenate([c[i] for c in got]).tobytes() == whole[i].tobytes()
        assert (chunks.terminated, chunks.offset) == (True, whole.offset)
        assert got[-1].terminated and got[-1].offset == whole.offset
        assert text[whole.offset:] == b"\nafter the end"
    with pytest.raises(ValueError, match="the record at byte 16 is malformed"):
        list(loan_balance.read_book(b"1 1 1 1\n2 2 2 2\nx", chunksize=1))
    with pytest.raises(ValueError, match="at least 1 record"):
        loan_balance.read_book(text, chunksize=0)


@pytest.mark.parametrize("good, chunksize", [(0, 5), (10, 3), (9, 3), (5000, 1), (5000, 1000), (4095, 4096)])
def test_a_fault_comes_after_every_record_before_it(good, chunksize):
    good_text = b"1 2 3 4\n" * good
    for text, error in [(good_text + b"x 1 1 1\n", "malformed"), (good_text + b"1 2", "unfinished")]:
        chunks = loan_balance.read_book(text, chunksize=chunksize)
        sizes = []
        with pytest.raises(ValueError, match=f"the record at byte {8 * good} is {error}"):
            for chunk in chunks:
                sizes.append(len(chunk.principal))
        assert sum(sizes) == good and set(sizes[:-1]) <= {chunksize}, sizes
        assert next(chunks, None) is None  # finished, as a generator is once it has raised


def test_each_chunks_offset_is_where_its_own_text_ends():
    text = b"1 2 3 4\n5 6 7 8\n9 9 9 9\n"
    assert [c.offset for c in loan_balance.read_book(text, chunksize=1)] == [7, 15, 24]
    chunks = list(loan_balance.read_book(text + b"0 0 0 0 junk", chunksize=2))
    assert [(c.offset, c.terminated) for c in chunks] == [(15, False), (31, True)]
    # Reading on from any chunk's offset gives the rest of the book, and nothing else.
    rng = np.random.default_rng(11)
    records = [(int(p), 1, int(y), float(r)) for p, y, r in zip(rng.integers(-10**15, 10**15, 3000),
                                                                rng.integers(0, 50, 3000), rng.uniform(0, 9, 3000))]
    text = book_text(records).encode()
    for chunksize in (1, 7, 1000):
        chunks = list(loan_balance.read_book(text, chunksize=chunksize))
        for i in rng.integers(0, len(chunks), 5):
            rest = loan_balance.read_book(text[chunks[i].offset:])
            later = [c.principal for c in chunks[i + 1:]]
            assert rest.principal.tolist() == (np.concatenate(later).tolist() if later else []), (chunksize, i)


class FlakyFile:
    """A file that gives seven bytes a read, and raises at its k-th read."""

    def __init__(self, text, k, raised=KeyboardInterrupt):
        self.text, self.k, self.reads, self.raised = io.BytesIO(text), k, 0, raised

    def read(self, size):
        self.reads += 1
        if self.reads == self.k:
            raise self.raised
        return self.text.read(min(size, 7))


def test_book_chunks_are_finished_once_they_have_raised_and_lose_nothing_before():
    """After an exception the iteration is over, and its offset is where the
    last chunk given ends: reading on from there gives every other record
    once, with none made up."""
    text = b"".join(b"%d 1 2 3\n" % i for i in range(100, 110)) + b"0 0 0 0\n"
    every = list(range(100, 110))
    for k in range(1, 16):
        for raised in (KeyboardInterrupt, OSError):
            chunks = loan_balance.read_book(FlakyFile(text, k, raised), chunksize=2)
            given = []
            with pytest.raises(raised):
                for chunk in chunks:
                    given += chunk.principal.tolist()
            assert next(chunks, None) is None, k
            rest = loan_balance.read_book(text[chunks.offset:]).principal.tolist()
            assert given + rest == every, (k, given, chunks.offset)


def test_ctrl_c_during_a_chunked_read_loses_and_makes_up_nothing():
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    text = b"".join(b"%d 1 1 1.%s\n" % (i, b"3" * 100) for i in range(1_500_000))  # seconds of slow rates
    chunks = loan_balance.read_book(text, chunksize=1000)
    given = []
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for chunk in chunks:
                given.append(chunk.principal)
    finally:
        timer.cancel()
    read = np.concatenate(given).tolist() if given else []
    assert read == list(range(len(read))) and len(read) < 1_500_000
    # The interrupt came inside a read, which finished the iteration, or in
    # the loop between reads, after which the iteration goes on: either way
    # the next record is the one after the last given.
    assert loan_balance.read_book(text[chunks.offset:chunks.offset + 300]).principal[0] == len(read)
    after = next(chunks, None)
    assert after is None or after.principal[0] == len(read)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")  # the fork is the point
def test_book_chunks_begun_before_a_fork_refuse_to_read_on_in_the_child():
    """The text in memory is read ahead on a thread of its own, which a
    forked child has not: reading on there is refused, never waited for."""
    chunks = loan_balance.read_book(b"1 2 3 4\n" * 100_000, chunksize=10)
    assert len(next(chunks).principal) == 10
    child = os.fork()
    if child == 0:
        try:
            next(chunks)
            code = 1
        except ValueError as error:
            code = 0 if "forked" in str(error) else 2
        os._exit(code)
    deadline = time.monotonic() + 30
    while (done := os.waitpid(child, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    if done[0] == 0:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
    assert done[0] == child and os.waitstatus_to_exitcode(done[1]) == 0, done
    assert sum(len(c.principal) for c in chunks) == 100_000 - 10  # the parent reads on


def test_book_chunks_read_one_chunk_at_a_time():
    """A second reader of the same chunks, while the first waits in the
    file's read() with the GIL released, is refused rather than let loose
    on the same text."""
    inside, go_on = threading.Event(), threading.Event()

    class SlowFile:
        def __init__(self):
            self.text = io.BytesIO(b"1 2 3 4\n" * 10 + b"0 0 0 0\n")

        def read(self, size):
            inside.set()
            assert go_on.wait(30)
            return self.text.read(size)

    chunks = loan_balance.read_book(SlowFile(), chunksize=4)
    first = []
    reader = threading.Thread(target=lambda: first.append(next(chunks)))
    reader.start()
    try:
        assert inside.wait(30)
        with pytest.raises(ValueError, match="one thread at a time"):
            next(chunks)
    finally:
        go_on.set()
        reader.join(30)
    assert first[0].principal.tolist() == [1] * 4
    assert [len(c.principal) for c in chunks] == [4, 2] and chunks.terminated


def interrupted_after(seconds, work):
    """Sends SIGINT to this process after `seconds`; how long after it the
    work raised KeyboardInterrupt, and how far another thread counted."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    counted = [0]
    running = threading.Event()

    def count():
        running.set()
        while running.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    sent = []
    timer = threading.Timer(seconds, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    result = None
    try:
        with pytest.raises(KeyboardInterrupt):
            result = work()
        stopped = time.monotonic()
    finally:
        timer.cancel()
        running.clear()
        counter.join()
    assert result is None  # nothing partial comes back
    assert sent, "the timer did not fire"
    return stopped - sent[0], counted[0]


# About a minute of stepping: no repeat, level or bound applies before it ends.
LONG_RECORD = (1, 0, 5633196174, 1.26e-5)


def test_ctrl_c_stops_a_long_record_and_other_threads_run_meanwhile():
    late, counted = interrupted_after(0.5, lambda: loan_balance.balances(*LONG_RECORD))
    assert late < 0.5, f"KeyboardInterrupt came {late:.3f} s after SIGINT"
    assert counted > 1000, "the other thread did not run while the record was computed"
    # The interpreter and the module go on as before.
    assert loan_balance.balance(100, 10, 1, 0) == -20.0


def test_ctrl_c_stops_a_batch_of_long_records():
    # 4,096 records of 4 to 9 ms each: the stop comes within a stretch of the
    # record under way, not after the rest of the batch.
    late, _ = interrupted_after(0.5, lambda: loan_balance.balances(np.full(4096, 91747), 0, 1000000000,
                                                                   1.7483046490811844e-06))
    assert late < 0.5, f"KeyboardInterrupt came {late:.3f} s after SIGINT"


def test_a_signal_handler_that_returns_runs_during_a_record_which_goes_on():
    if threading.current_thread() is not threading.main_thread() or not hasattr(signal, "SIGUSR1"):
        pytest.skip("signals reach the main thread only, where there are POSIX signals")
    two_seconds = (1000000000000000000, 0, 10000000000, -1.2e-6)  # about two seconds of walks
    handled = []
    previous = signal.signal(signal.SIGUSR1, lambda number, frame: handled.append(time.monotonic()))
    stop = threading.Event()

    def signal_often():
        while not stop.wait(0.05):
            os.kill(os.getpid(), signal.SIGUSR1)

    sender = threading.Thread(target=signal_often)
    try:
        sender.start()
        started = time.monotonic()
        got = loan_balance.balance(*two_seconds)
        ended = time.monotonic()
    finally:
        stop.set()
        sender.join()
        signal.signal(signal.SIGUSR1, previous)
    assert bits(got) == "a9f9d732d97ad938"  # 7.667571483159579e-35, as left alone
    during = [when for when in handled if started < when < ended]
    assert len(during) >= 10, f"the handler ran {len(during)} times in {ended - started:.1f} s of the record"


def test_ctrl_c_stops_read_book():
    if os.environ.get("LOAN_BALANCE_SANITIZED"):
        pytest.skip("a sanitizer's allocator takes half a second to free the columns reserved for a large text")
    # Rates of a hundred digits are read the slow way: several seconds of text.
    text = (b"1 1 1 1." + b"3" * 100 + b"\n") * 3_000_000
    late, _ = interrupted_after(0.3, lambda: loan_balance.read_book(text))
    assert late < 0.5, f"KeyboardInterrupt came {late:.3f} s after SIGINT"
    assert len(loan_balance.read_book(text[:1090]).principal) == 10
