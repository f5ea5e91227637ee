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
# The skills table of topdata/ compiled to 2DA and TLK and packed, then its
# wiki pages rendered from topdata/wiki/templates/.
"$bin" topdata build
"$bin" wiki build
# No powershell here to fetch the published HAK list: skip the refresh. The
# switch needs the build/haks.json that hak build wrote above; the module
# then names the HAKs of this build's own plan and records them there.
DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1 "$bin" module build
echo
echo "built archives:"
ls -l build
echo
echo "wiki pages:"
find build/topdata/wiki/pages -name '*.html' ! -path '*/meta/*' | sort
