# SPDX-License-Identifier: Apache-2.0
"""The package as Python users install it: a wheel built by `python -m build`
from a copy of the sources, installed into a fresh virtual environment, where
the module's own tests run against the installed copy, from another folder,
and mypy reads its types."""
import glob
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.path.abspath(os.environ.get("LOAN_BALANCE_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")))
# What building and installing a wheel without an index needs, by Debian package.
NEEDS = {"build": "python3-build", "setuptools": "python3-setuptools", "wheel": "python3-wheel",
         "pybind11": "python3-pybind11", "numpy": "python3-numpy", "ensurepip": "python3-venv"}

missing = [package for module, package in NEEDS.items() if importlib.util.find_spec(module) is None]
if missing:
    pytest.skip(f"building a wheel here needs {' '.join(missing)}", allow_module_level=True)
if shutil.which("cmake") is None:
    pytest.skip("building a wheel needs cmake", allow_module_level=True)


def run(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, timeout=1200, **options)
    assert result.returncode == 0, f"{' '.join(map(str, command))}:\n{result.stdout[-4000:]}\n{result.stderr[-4000:]}"
    return result


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """A fresh virtual environment with the wheel installed, and a folder
    outside the sources to run in."""
    work = tmp_path_factory.mktemp("wheel")
    source = work / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build*", ".git", "__pycache__"))
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", work / "dist"], cwd=source)
    wheels = glob.glob(str(work / "dist" / "loan_balance-*.whl"))
    assert len(wheels) == 1, wheels
    env = work / "env"
    run([sys.executable, "-m", "venv", "--system-site-packages", env])
    run([env / "bin" / "pip", "install", "--no-index", "--no-deps", wheels[0]])
    elsewhere = work / "elsewhere"
    elsewhere.mkdir()
    return env, elsewhere


def clean_environment():
    return {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}


def test_the_installed_package_passes_the_modules_tests(environment):
    env, elsewhere = environment
    python = env / "bin" / "python"
    where = run([python, "-c", "import loan_balance; print(loan_balance.__file__)"], cwd=elsewhere,
                env=clean_environment()).stdout.strip()
    assert where.startswith(str(env)), f"imported {where}, not the installed copy"
    result = subprocess.run([str(python), "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider",
                             os.path.join(SOURCE, "tests", "python", "test_module.py")],
                            cwd=elsewhere, env=clean_environment(), capture_output=True, text=True, timeout=1200)
    if result.returncode == 77:
        pytest.skip(f"the module's tests skipped some of their own:\n{result.stdout[-2000:]}")
    assert result.returncode == 0, result.stdout[-6000:] + result.stderr[-2000:]


def test_mypy_reads_the_installed_types(environment):
    env, elsewhere = environment
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("no mypy (Debian: mypy)")
    good = elsewhere / "typed.py"
    good.write_text(
        "import mmap\n"
        "from decimal import Decimal\n"
        "from fractions import Fraction\n"
        "import numpy as np\n"
        "import pandas as pd\n"
        "import loan_balance\n"
        # the docs' own examples
        "loans = pd.DataFrame({'principal': [100000], 'payment': [600], 'years': [30], 'rate': [6.0]})\n"
        "loans['balance'] = loan_balance.balances(loans.principal, loans.payment, loans.years, loans.rate)\n"
        "loans['written'] = [loan_balance.format_balance(b) for b in loans.balance]\n"
        "with open('book.txt', 'rb') as file:\n"
        "    principal, payment, years, rate = loan_balance.read_book(file)\n"
        "balances = loan_balance.balances(principal, payment, years, rate)\n"
        "print('\\n'.join(map(loan_balance.format_balance, balances)))\n"
        # every kind of value and text the module takes
        "balance: float = loan_balance.balance(100000, 600, np.int64(30), 6.0)\n"
        "exact: float = loan_balance.balance(Decimal(1), 0, Fraction(2), Decimal('6.5'))\n"
        "one: np.float64 = loan_balance.balances(np.float64(100), 1, 30.0, 6)\n"
        "first: float = float(loan_balance.balances(np.array([1]), 1, 1, 1.0)[0])\n"
        "labels = loan_balance.balances(pd.Series([1]), 1, 1, 1.0).index\n"
        "book = loan_balance.read_book(np.frombuffer(b'1 2 3 4', dtype=np.uint8))\n"
        "mapped = loan_balance.read_book(mmap.mmap(-1, 8))\n"
        "offset: int = book.offset + len(book.years)\n"
        "for chunk in loan_balance.read_book(b'1 2 3 4', chunksize=10):\n"
        "    terminated: bool = chunk.terminated\n"
        "text: str = loan_balance.format_balance(balance) + loan_balance.__version__\n")
    bad = elsewhere / "mistyped.py"
    bad.write_text("import loan_balance\n"
                   "count: int = loan_balance.format_balance(1.0)\n")
    # pandas may have no types of its own: mypy is not to ask for them.
    mypy = [env / "bin" / "python", "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
            "--ignore-missing-imports"]
    run(mypy + [good], cwd=elsewhere, env=clean_environment())
    result = subprocess.run([str(part) for part in mypy + [bad]], cwd=elsewhere, env=clean_environment(),
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 1, result.stdout
    assert 'expression has type "str", variable has type "int"' in result.stdout, result.stdout
