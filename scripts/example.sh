#!/usr/bin/env bash
# Sets up and builds kilncraft (the default build in build/: optimised, -O2
# with line tables), then runs it on the bundled example project
# (in a temporary copy, so the checkout stays clean).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
bin=$PWD/build/src/cmd/kilncraft/kilncraft
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/duskhollow-mini "$work/"
cd "$work/duskhollow-mini"
"$bin" version
"$bin" config validate
"$bin" module validate
"$bin" hak build
# No powershell here to fetch the published HAK list: reuse the manifest
# that hak build just wrote.
DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1 "$bin" module build
echo
echo "built archives:"
ls -l build
