#!/usr/bin/env bash
# Installs the Debian packages kilncraft needs (only the missing ones), then
# configures and builds it. Usage: scripts/setup.sh [build-dir [cmake args...]]
# Without cmake args it makes the default build (RelWithDebInfo: -O2 with
# line tables, the program users run).
#   scripts/setup.sh --print-packages   lists the packages, one a line
# scripts/check-deps.sh checks that these packages provide every header and
# library the build reads.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config ccache git git-lfs util-linux
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libutf8proc-dev libyaml-dev
  libcurl4-openssl-dev libcpp-httplib-dev libre2-dev libzstd-dev ca-certificates
  libcurl4  # libcurl.so.4, which the HTTP client opens at run time (not linked)
  openssl curl python3 time zstd
  imagemagick xvfb xauth
)
if [[ ${1:-} == --print-packages ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${1:-build}
shift || true
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kilncraft-ccache}
# Paths below the source tree are hashed relative to it, so another clone
# (or worktree) of the sources reuses the same cache entries.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"
