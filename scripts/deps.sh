#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs them when run as root,
# otherwise names the missing ones and stops.
set -euo pipefail

packages=(cmake ninja-build g++ libpugixml-dev libtiff-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-numpy python3-matplotlib python3-pandas python3-tifffile libopenmpi-dev openmpi-bin
  python3-dev pybind11-dev python3-pytest python3-setuptools python3-pip python3-venv)
if [ "${1:-}" = "--with-format" ]; then packages+=(clang-format-14); fi
# libFuzzer for clang 14 comes with its runtime libraries.
if [ "${1:-}" = "--with-fuzz" ]; then packages+=(clang-14 libclang-rt-14-dev); fi
# cpack -G DEB: dpkg-shlibdeps (dpkg-dev) writes the shared-library dependencies, with file(1).
if [ "${1:-}" = "--with-package" ]; then packages+=(dpkg-dev file binutils); fi
# bench/validation_metrics.py: the fast-marching solution beside the chamfer metrics.
if [ "${1:-}" = "--with-validation" ]; then packages+=(python3-scikit-fmm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
