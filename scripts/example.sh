#!/usr/bin/env bash
# Sets up and builds kilncraft, then runs it on the bundled example project.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
bin=$PWD/build/src/cmd/kilncraft/kilncraft
cd examples/duskhollow-mini
"$bin" version
"$bin" list
"$bin" module validate
