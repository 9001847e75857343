#!/usr/bin/env bash
# Installs the Debian packages that building KYN with its demo viewer (kyn_view) and running their tests
# need, when any is missing: the compiler and CMake, GoogleTest and Google Benchmark, GLFW, OpenGL and EGL
# with Mesa's software renderer (pictures without a display), the stb headers (PNG), and Xvfb, xdotool and
# xwd for the test of the window. apt-get runs as root, or through sudo for another user.
set -euo pipefail

packages=(cmake g++ gcc make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libglfw3-dev libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libglx-mesa0 libstb-dev
  xvfb xdotool x11-apps)
missing=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo env)
else
  echo "install-viewer-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
echo "install-viewer-deps: installing ${missing[*]}"
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${missing[@]}"
