# SPDX-License-Identifier: Apache-2.0
"""pip's build of the loan_balance package. setuptools runs the project's own
CMake build of the compiled module (python/CMakeLists.txt) for the Python
that runs pip, and packages what it makes beside the package's Python files:
no second list of sources or flags."""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# setuptools' own work, beside the CMake build folders and not in them:
# build/ is the README's.
BUILD_BASE = os.path.join(ROOT, "build-pip")
os.makedirs(BUILD_BASE, exist_ok=True)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(loan_balance VERSION ([0-9.]+)", cmake.read()).group(1)


def pybind11_location():
    """pybind11's CMake files where its Python package has them (an isolated
    build gets it from the index); else CMake finds the system's."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


class cmake_build_ext(build_ext):
    def build_extension(self, extension):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        options = ["-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}", "-DLOAN_BALANCE_PYTHON=ON"]
        options += [f"-DLOAN_BALANCE_{part}=OFF" for part in ("PROGRAM", "TESTS", "BENCHMARKS", "INSTALL", "POSTGRESQL")]
        subprocess.run(["cmake", "-S", ROOT, "-B", build, *options, *pybind11_location()], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "loan_balance_python", "--parallel",
                        str(os.cpu_count() or 2)], check=True)
        built = glob.glob(os.path.join(build, "python", "loan_balance", "_loan_balance*"))
        built = [path for path in built if not path.endswith(".pyi")]
        if len(built) != 1:
            raise RuntimeError(f"CMake made {built or 'no module'} in {build}: the module needs Python's headers, "
                               f"numpy and pybind11 for {sys.executable}, as CMake's message above says")
        target = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["loan_balance"],
    package_dir={"": "python"},
    package_data={"loan_balance": ["py.typed", "_loan_balance.pyi"]},
    ext_modules=[Extension("loan_balance._loan_balance", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
