#!/usr/bin/env bash
# Fuzzes the readers of outside files (GFF binary, GFF JSON, ERF index) and
# the topdata file loader, value resolver, inheritance merge and json-to-2da
# reader under AddressSanitizer + UndefinedBehaviorSanitizer, all targets in
# parallel.
#
#   scripts/fuzz.sh            10 minutes per target
#   scripts/fuzz.sh --short    30 seconds per target (CI)
#   options: --seconds N, --seed N, --build-dir DIR (default build-asan)
#
# A crash, failed invariant, hang or memory blow-up stops that target with a
# non-zero status; the input is saved under <build-dir>/fuzz-findings and can
# be replayed with: <build-dir>/fuzz/fuzz_formats TARGET --run FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
seed=1
build=build-asan
while (($#)); do
  case "$1" in
    --short) seconds=30 ;;
    --seconds) seconds=$2; shift ;;
    --seed) seed=$2; shift ;;
    --build-dir) build=$2; shift ;;
    *) echo "usage: scripts/fuzz.sh [--short] [--seconds N] [--seed N] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [[ ! -f "$build/build.ninja" ]]; then
  scripts/setup.sh "$build" -DKILNCRAFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
if ! log=$(cmake --build "$build" --target fuzz_formats 2>&1); then
  echo "$log" >&2
  exit 1
fi

driver="$build/fuzz/fuzz_formats"
out="$build/fuzz-findings"
mkdir -p "$out"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:hard_rss_limit_mb=3072:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
targets=()
for t in $("$driver" --list); do
  "$driver" "$t" --seconds "$seconds" --seed "$seed" --out "$out" --max-rss-mb 2048 >"$out/$t.log" 2>&1 &
  pids+=($!)
  targets+=("$t")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    tail -n 1 "$out/${targets[$i]}.log"
  else
    status=1
    echo "fuzz ${targets[$i]}: FAILED (log: $out/${targets[$i]}.log)" >&2
    tail -n 40 "$out/${targets[$i]}.log" >&2
  fi
done
exit "$status"
