# SPDX-License-Identifier: Apache-2.0
"""The Python module against the program's own output, against a month loop
written here, and at numpy's and pandas' boundary: dtypes, broadcasting,
strides, byte order, errors, and Ctrl-C during a long record."""
import io
import os
import signal
import struct
import subprocess
import threading
import time
import tracemalloc

import pytest

np = pytest.importorskip("numpy")
loan_balance = pytest.importorskip("loan_balance")

PROGRAM = os.environ.get("LOAN_BALANCE_PROGRAM")


def bits(x):
    return struct.pack("<d", float(x)).hex()


def stepped(principal, payment, years, rate):
    """The month loop as a loan is defined; Python rounds each line on its own."""
    factor = (rate + 1200.0) / 1200.0
    balance = float(principal)
    for _ in range(years * 12):
        balance = balance * factor
        balance = balance - float(payment)
    return balance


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


def test_balances_are_the_programs_and_the_month_loops():
    got = loan_balance.balances(*columns(RECORDS))
    text = "".join(f"{p} {pay} {y} {r!r}\n" for p, pay, y, r in RECORDS) + "0 0 0 0\n"
    written = program_lines(text)
    assert [loan_balance.format_balance(x) for x in got] == written
    for record, value in zip(RECORDS, got):
        one = loan_balance.balance(*record)
        assert type(one) is float
        assert bits(one) == bits(value), record
        if 0 < record[2] <= 400:
            assert bits(value) == bits(stepped(*record)), f"{record}: {bits(value)} against {bits(stepped(*record))}"
    assert bits(got[9]) == bits(-0.0)  # -5 * 0 - 0


def test_a_large_book_matches_the_month_loop_and_the_program():
    rng = np.random.default_rng(3)
    n = 200_000
    principal = rng.integers(1000, 10**7, n)
    payment = rng.integers(-100, 10**5, n)
    years = rng.integers(-2, 60, n)
    rate = np.round(rng.uniform(-5, 40, n), 3)
    got = loan_balance.balances(principal, payment, years, rate)
    sample = rng.integers(0, n, 300)
    for i in sample:
        assert bits(got[i]) == bits(stepped(int(principal[i]), int(payment[i]), int(years[i]), float(rate[i])))
    text = "".join(f"{a} {b} {c} {d!r}\n" for a, b, c, d in zip(principal.tolist(), payment.tolist(),
                                                              years.tolist(), rate.tolist())) + "0 0 0 0\n"
    assert [loan_balance.format_balance(x) for x in got] == program_lines(text)


def test_any_integer_dtype_byte_order_and_real_rate_dtype():
    expected = loan_balance.balances(100000, 600, 30, 6.0)
    for dtype in ("i1", "<i2", ">i2", ">i4", "<u4", ">i8", "u8", "<f4", ">f8", "O"):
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


def test_memory_beyond_the_output_stays_within_a_chunk():
    # Int32 years and float32 rates are cast a buffer at a time, not copied whole.
    n = 2_000_000
    years = np.full(n, 30, dtype=np.int32)
    rates = np.full(n, 6.0, dtype=np.float32)
    tracemalloc.start()
    try:
        got = loan_balance.balances(100000, 600, years, rates)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak - got.nbytes < 2_000_000, peak


@pytest.mark.parametrize("args, error, message", [
    (([1.5], 1, 1, 1.0), ValueError, r"principal holds 1\.5 at index 0, which is not a whole number"),
    ((1, [0, np.nan], 1, 1.0), ValueError, r"payment holds a missing value at index 1; drop or fill"),
    ((1, 1, [None], 1.0), ValueError, r"years holds a missing value at index 0"),
    ((1, 1, 1, [None]), ValueError, r"rate holds a missing value at index 0"),
    (([2**64], 1, 1, 1.0), OverflowError, r"principal holds 18446744073709551616 .* outside the signed 64-bit range"),
    ((np.array([0, 2**63], dtype=np.uint64), 1, 1, 1.0), OverflowError, r"principal holds 9223372036854775808 at index 1"),
    ((1, [1e19], 1, 1.0), OverflowError, r"payment holds 1e\+19 at index 0, outside"),
    ((1, 1, [np.inf], 1.0), OverflowError, r"years holds inf"),
    ((1, 1, np.array([[1, 2], [3, 4.5]]), 1.0), ValueError, r"years holds 4\.5 at index \(1, 1\)"),
    ((["1"], 1, 1, 1.0), TypeError, r"principal must hold whole numbers, but its dtype is <U1; convert it first"),
    ((np.array([1, "x"], dtype=object), 1, 1, 1.0), TypeError, r"principal holds 'x' \(str\) at index 1"),
    (([True], 1, 1, 1.0), TypeError, r"dtype is bool"),
    ((1, 1, 1, ["6"]), TypeError, r"rate must hold real numbers, but its dtype is <U1"),
    ((1, 1, 1, np.array([1 + 2j])), TypeError, r"rate must hold real numbers"),
    ((np.array([1], dtype=np.longdouble), 1, 1, 1.0), TypeError, r"principal must hold whole numbers"),
])
def test_errors_say_which_argument_and_how_to_convert(args, error, message):
    with pytest.raises(error, match=message):
        loan_balance.balances(*args)


def test_balance_takes_single_values_and_format_balance_writes_the_programs_text():
    with pytest.raises(TypeError, match="for arrays, use balances"):
        loan_balance.balance([1, 2], 1, 1, 1.0)
    cases = [(-20.0, "-20"), (112.68250301319698, "112.683"), (1e6, "1e+06"), (1.5e-5, "1.5e-05"),
             (float("-inf"), "-inf"), (-float("nan"), "nan"), (-0.0, "-0"), (0.0001, "0.0001"),
             (-1.2345678e-100, "-1.23457e-100")]
    for value, text in cases:
        assert loan_balance.format_balance(value) == text
    assert loan_balance.format_balance(3) == "3"


def test_pandas_round_trip():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"principal": [100000, 100, 7], "payment": [600, 10, 0], "years": [30, 1, 0],
                          "rate": [6.0, 0.0, 3.0]}, index=["a", "b", "c"])
    frame["balance"] = loan_balance.balances(frame.principal, frame.payment, frame.years, frame.rate)
    assert [loan_balance.format_balance(x) for x in frame.balance] == ["-451.504", "-20", "7"]
    # A nullable column works while it holds no missing value, and names one when it does.
    nullable = frame.years.astype("Int64")
    assert bits(loan_balance.balances(frame.principal, frame.payment, nullable, frame.rate)[1]) == bits(-20.0)
    nullable[1] = pd.NA
    with pytest.raises(ValueError, match="years holds a missing value at index 1"):
        loan_balance.balances(frame.principal, frame.payment, nullable, frame.rate)
    # A column of floats read with a missing value: NaN is named as missing.
    with pytest.raises(ValueError, match="principal holds a missing value at index 2"):
        loan_balance.balances(pd.Series([1.0, 2.0, None]), 1, 1, 1.0)


READ_CASES = [
    (b"100 10 1 0\n0 0 0 0 not read", 1, None),
    (b"\t+7 -0 00012 1e-3\n 8 1\n2\n-INF 99999999999999999999 1 1 nan(x)\n", 3, None),
    (b"", 0, None),
    (b"1 2 3 4\n5 6", None, "the record at byte 8 is unfinished"),
    (b"1 2 3 4\n  5 6 x 8\n", None, "the record at byte 10 is malformed"),
    (b"1 2 3 1e 0 0 0 0", None, "the record at byte 0 is malformed"),
]


@pytest.mark.parametrize("text, count, error", READ_CASES)
def test_read_book_from_bytes_and_files(text, count, error):
    for data in (text, bytearray(text), memoryview(text), io.BytesIO(text), io.BufferedReader(io.BytesIO(text), 1)):
        if error:
            with pytest.raises(ValueError, match=error):
                loan_balance.read_book(data)
            continue
        principal, payment, years, rate = loan_balance.read_book(data)
        assert len(principal) == count
        assert (principal.dtype, payment.dtype, years.dtype, rate.dtype) == (np.int64, np.int64, np.int64, np.float64)


def test_read_book_reads_as_the_program_reads():
    text = (b"100 10 1 0 100\n0 1 12 100 0 1\n6\n100 30 1 -1200 7 0 0 3 -5 0 1 -1200 0 1 1 inf +7 -0 00012 1e-3 "
            b"1000 0 1 0x1.8p3 1 0 1 0.1000000000000000055511151231257827021181583404541015625 "
            b"99999999999999999999 0 0 1 0 0 0 0 junk")
    book = loan_balance.read_book(text)
    assert book[0][-1] == 2**63 - 1
    got = [loan_balance.format_balance(x) for x in loan_balance.balances(*book)]
    assert got == program_lines(text.decode())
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


# About a minute of stepping: no repeat, level or bound applies before it ends.
LONG_RECORD = (1, 0, 5633196174, 1.26e-5)


def test_ctrl_c_stops_a_long_record_and_other_threads_run_meanwhile():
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
    timer = threading.Timer(0.5, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    started = time.monotonic()
    timer.start()
    result = None
    try:
        with pytest.raises(KeyboardInterrupt):
            result = loan_balance.balances(*LONG_RECORD)
        stopped = time.monotonic()
    finally:
        timer.cancel()
        running.clear()
        counter.join()
    assert result is None  # no partial array
    assert sent, "the timer did not fire"
    assert stopped - sent[0] < 0.5, f"KeyboardInterrupt came {stopped - sent[0]:.3f} s after SIGINT"
    assert counted[0] > 1000, "the other thread did not run while the record was computed"
    assert stopped - started < 5
    # The interpreter and the module go on as before.
    assert loan_balance.balance(100, 10, 1, 0) == -20.0
