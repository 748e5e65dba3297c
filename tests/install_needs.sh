#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs from Debian's packages what the whole test suite needs, on Debian
# 12 and 13 alike: as root, or through sudo where there is one, and an
# install that fails there fails the command. Without either, it names what
# is missing and leaves the rest to run; the suites that need it then show
# as Skipped. The one list of the project's packages: CI installs from it too.
#   tests/install_needs.sh        what the README's test command needs
#   tests/install_needs.sh --ci   and what CI's other stages need: cross
#                                 compilers, qemu, Wine, clang and its tools
set -u

suite=(
  python3 python3-dev                                      # the end-to-end tests and scripts
  libgtest-dev libbenchmark-dev                            # unit tests, kernels_bench
  locales libc-bin gzip pkg-config man-db groff-base       # locales, the man page, pkg-config
  dpkg-dev lintian                                         # the Debian package
  parallel openssh-client openssh-server                   # sharding, on one machine and over ssh
  pybind11-dev python3-numpy python3-pandas python3-pytest # the Python module
  python3-distributed python3-dask                         # its Dask cluster
  python3-venv python3-build python3-setuptools python3-wheel python3-pybind11 mypy  # its wheel
  make postgresql postgresql-server-dev-all                # the PostgreSQL extension and the release's server
)
ci=(
  clang clang-tidy clang-format libclang-rt-dev googletest debootstrap
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
  g++-mingw-w64-x86-64-posix wine64
)

packages=("${suite[@]}")
[ "${1:-}" = --ci ] && packages+=("${ci[@]}")

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install_needs: not a Debian system; the tests need the equivalents of: ${packages[*]}" >&2
  exit 0
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo env)
else
  echo "install_needs: not root and no sudo, so these are left missing, and what needs them shows as Skipped:" >&2
  echo "  ${missing[*]}" >&2
  exit 0
fi
echo "install_needs: installing ${missing[*]}"
if "${as_root[@]}" apt-get update && "${as_root[@]}" DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"; then
  exit 0
fi
echo "install_needs: error: apt-get could not install ${missing[*]}, so the tests cannot all run;" \
  "see apt-get's message above" >&2
exit 1
