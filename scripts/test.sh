#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once in the normal
# (optimised) build and once under AddressSanitizer +
# UndefinedBehaviorSanitizer (the libraries and the program; the test code
# that drives them is not instrumented), then a short fuzz run. The cases labelled
# "slow" (real git-lfs, the Python oracles, production-size inputs) run in
# the normal pass only. Each build is checked for headers and libraries that
# scripts/setup.sh does not install, and the topdata folders for includes
# against their layer order (docs/architecture.md); no function of src/ may
# run over 100 lines (scripts/function-lengths.py lists the offenders).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/check-layers.sh
python3 scripts/function-lengths.py --max 100

# A tree this script makes itself (a fresh clone, CI) compiles in batches of
# 16 files: the shared headers are parsed half as often, and a whole build
# costs about a fifth less CPU. A tree that is already there keeps its
# batches.
scripts/setup.sh build -DKILNCRAFT_UNITY_BATCH=16
scripts/check-deps.sh build
ctest --test-dir build -j "$jobs" --output-on-failure

# The sanitizer build is made once per run and never rebuilt file by file:
# batches of 32 files parse the shared headers a quarter as often as the
# default (its largest unit then takes about 2.5 GB to compile).
scripts/setup.sh build-asan -DKILNCRAFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKILNCRAFT_UNITY_BATCH=32
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE slow

if [[ -x scripts/fuzz.sh ]]; then
  scripts/fuzz.sh --short
fi
scripts/check-deps.sh build-asan
