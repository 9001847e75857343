#!/usr/bin/env bash
# Installs the Debian packages the Python package needs to build, install with pip and run its tests, when
# they are missing (run as root).
set -euo pipefail
missing=()
for pkg in python3-dev python3-numpy python3-pytest python3-pybind11 pybind11-dev python3-setuptools \
           python3-wheel python3-pip python3-venv; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}"
fi
