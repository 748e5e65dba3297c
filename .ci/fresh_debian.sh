#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command in a clone of this repository inside a fresh Debian of the
# given release, made by debootstrap from Debian's own packages, with only
# what a new user starts from: a C++ compiler, CMake, make, git and Python.
#   .ci/fresh_debian.sh RELEASE 'COMMAND'     RELEASE: bookworm (12) or trixie (13); as root
# The base system is bootstrapped once and kept in /var/tmp; each run starts
# from a fresh overlay on it, so nothing one run installs is seen by the
# next, and its mounts are taken down however it ends. CI is passed through.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 bookworm|trixie 'COMMAND'" >&2; exit 2; }
suite=$1
command=$2
case $suite in bookworm | trixie) ;; *) echo "fresh_debian: bookworm or trixie, not '$suite'" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "fresh_debian: needs root (debootstrap, mount, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh_debian: needs debootstrap (Debian: debootstrap)" >&2; exit 2; }
project=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel) || exit 2

# The host's own mirrors, from either form of its apt sources.
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
[ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
security=$(awk '/^URIs:/ && /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)

base=/var/tmp/loan-balance-debian-$suite
if [ ! -f "$base/.ready" ]; then
  echo "fresh_debian: bootstrapping $suite into $base, once"
  [ -x "$base/usr/bin/apt-get" ] || debootstrap --variant=minbase "$suite" "$base" "$mirror" >/dev/null || exit 1
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$suite" "$suite"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    if [ -n "$security" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$suite"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    fi
  } >"$base/etc/apt/sources.list.d/debian.sources"
  rm -f "$base/etc/apt/sources.list"
  cp /etc/resolv.conf "$base/etc/resolv.conf"
  mount -t proc proc "$base/proc" || exit 1
  chroot "$base" bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends g++ cmake make git python3 ca-certificates' >/dev/null
  installed=$?
  umount "$base/proc"
  [ $installed -eq 0 ] || exit 1
  touch "$base/.ready"
fi

work=$(mktemp -d /var/tmp/loan-balance-debian-run.XXXXXX)
root=$work/root
take_down() {
  for mount in dev sys proc; do umount -l "$root/$mount" 2>/dev/null; done
  umount -l "$root" 2>/dev/null
  # Never removed while anything is still mounted below it: /dev above all.
  if grep -q " $work" /proc/mounts; then echo "fresh_debian: $work is still mounted; left" >&2; else rm -rf "$work"; fi
}
trap take_down EXIT
mkdir -p "$root" "$work/upper" "$work/scratch"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/scratch" "$root" || exit 1
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mount -t sysfs sys "$root/sys" && mount --rbind /dev "$root/dev" || exit 1
git clone -q "$project" "$root/root/src" || exit 1
echo "fresh_debian: Debian $(cat "$root/etc/debian_version"), $(chroot "$root" g++ --version | head -n 1)"
chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI="${CI:-}" bash -c "cd /root/src && { $command ; }" </dev/null
