#!/bin/sh
# Builds the benchmarks, runs every one of them in one go and prints one
# table of their figures beside their goals; the table is saved as
# bench/last-run.md. Not run by tests or CI.
#
#   bench/run-all.sh [name-pattern]
#
# Run from anywhere after scripts/setup.sh; builds into ${KC_BUILD_DIR:-build}
# (configured when missing) with ninja -j${KC_BENCH_JOBS:-3}.
#
# Benchmarks: every target of bench/CMakeLists.txt (bench_gff_floor is only
# the floor of module_build.sh) and every bench/*.sh script. A pattern runs
# the ones whose name contains it (e.g. `bench/run-all.sh wiki_`); the table
# is then printed but bench/last-run.md is left alone.
#
# The goals live beside the benchmarks' code: a benchmark prints one line
# per figure on its standard output,
#
#   GOAL | <figure> | <value> <unit> | <floor> | <op> <bound> <unit>
#
#   figure  what is measured, e.g. "module build" (no "|")
#   value   the measurement and its unit: "0.061 s", "412 MiB", "17 %"
#   floor   "<number> <unit> <what>", the honest least work the figure is
#           held against, in the value's unit ("0.043 s JSON to GFF"), or
#           "-" when the goal is on the value alone
#   goal    "<= 1.5 x" holds the ratio value/floor to the bound; any other
#           unit ("< 0.5 s", "< 600 MiB", ">= 200000 /s") holds the value,
#           in that same unit. Operators: <=, <, >=, >.
#
# C++ benchmarks print it through bench/goal.hpp (bench::goalLine), scripts
# through bench/goal.sh (goal). The goal is a literal at that call, so the
# table cannot drift from the code. run-all works out the ratio and whether
# the goal is met; a benchmark that prints no GOAL line shows as such.
#
# Environment:
#   KC_BENCH_QUICK=1   one timed run each (KC_BENCH_RUNS=1, a short minimum
#                      time for Google benchmarks); sizes stay the same
#   KC_BENCH_LOGS      where each benchmark's whole output goes
#                      (default <build-dir>/bench-logs/<name>.log)
#   KC_BENCH_TIMEOUT   seconds one benchmark may take (default 3600)
# The benchmarks' own variables (KC_BENCH_RUNS, KC_BENCH_CACHE,
# KC_BENCH_DIR) pass through.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${KC_BUILD_DIR:-build}
jobs=${KC_BENCH_JOBS:-3}
logs=${KC_BENCH_LOGS:-$build/bench-logs}
timeout=${KC_BENCH_TIMEOUT:-3600}
only=${1:-}
case $build in /*) dir=$build ;; *) dir=$root/$build ;; esac
kc=$dir/src/cmd/kilncraft/kilncraft
floor=$dir/bench/bench_gff_floor

load=$(cut -d' ' -f1-3 /proc/loadavg)
cpus=$(nproc)
started=$(date -u +%Y-%m-%dT%H:%MZ)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "${KC_BENCH_QUICK:-}" ]; then
  export KC_BENCH_RUNS=1
  gbench_args=--benchmark_min_time=0.05
else
  gbench_args=
fi

targets=$(sed -n 's/^ *add_executable(\(bench_[a-z0-9_]*\) EXCLUDE_FROM_ALL.*/\1/p' bench/CMakeLists.txt)
scripts=$(cd bench && ls *.sh | grep -v -e '^run-all\.sh$' -e '^goal\.sh$')

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Targets CMake left out (a library it did not find) are reported, not built.
known=$(ninja -C "$build" -t targets all | sed -n 's/^\(bench_[a-z0-9_]*\): .*/\1/p')
buildable=
for t in $targets; do
  echo "$known" | grep -qx "$t" && buildable="$buildable $t"
done
echo "building kilncraft$buildable ..." >&2
mkdir -p "$logs"
if ! ninja -C "$build" -j"$jobs" kilncraft $buildable >"$logs/build.log" 2>&1; then
  grep -E -A3 'FAILED|error' "$logs/build.log" | head -20 >&2
  echo "the build failed: see $logs/build.log" >&2
  exit 1
fi
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# run NAME COMMAND...: runs one benchmark into its log, then adds its GOAL
# lines (or a line saying why there are none) to the rows.
run() {
  name=$1
  shift
  case $name in *"$only"*) ;; *) return 0 ;; esac
  log=$logs/$name.log
  echo "running $name ..." >&2
  t0=$(date +%s)
  status=0
  timeout "$timeout" "$@" >"$log" 2>&1 </dev/null || status=$?
  echo "  $name: $(($(date +%s) - t0)) s" >&2
  if [ "$status" -ne 0 ]; then
    echo "$name|(failed: exit $status, see $log)|-|-|-" >>"$rows"
  elif grep -q '^GOAL |' "$log"; then
    sed -n "s/^GOAL | *\(.*\)/$name|\1/p" "$log" | sed 's/ *| */|/g' >>"$rows"
  else
    echo "$name|(no GOAL line)|-|-|-" >>"$rows"
  fi
}

for t in $targets; do
  case $t in
    bench_gff_floor) continue ;;
  esac
  if ! echo "$buildable" | grep -qw "$t"; then
    case $t in *"$only"*) echo "$t|(not configured: a library is missing)|-|-|-" >>"$rows" ;; esac
    continue
  fi
  exe=$build/bench/$t
  case $t in
    bench_depot | bench_nwsync | bench_topdata_package) run "$t" "$exe" "$kc" ;;
    bench_formats | bench_wiki_format | bench_topdata) run "$t" "$exe" $gbench_args ;;
    *) run "$t" "$exe" ;;
  esac
done
for s in $scripts; do
  case $s in
    module_build.sh) run "${s%.sh}" sh "bench/$s" "$kc" "$floor" ;;
    *) run "${s%.sh}" sh "bench/$s" "$kc" ;;
  esac
done

# The table: the ratio is value/floor when both have the same unit; the goal
# "<op> <bound> <unit>" holds the ratio when its unit is x, else the value.
table=$(awk -F'|' '
function num(s) { sub(/^ +/, "", s); return s + 0 }
function unitof(s) { sub(/^ *[-+0-9.eE]+ */, "", s); sub(/ .*/, "", s); return s }
function holds(v, op, b) {
  if (op == "<=") return v <= b
  if (op == "<") return v < b
  if (op == ">=") return v >= b
  if (op == ">") return v > b
  return -1
}
BEGIN {
  print "| benchmark | figure | value | floor | ratio | goal | result |"
  print "|---|---|---|---|---|---|---|"
}
{
  bench = $1; figure = $2; value = $3; floor = $4; goal = $5
  ratio = "-"
  if (floor != "-" && value != "-" && unitof(value) == unitof(floor) && num(floor) > 0)
    ratio = sprintf("%.2fx", num(value) / num(floor))
  result = "-"
  if (goal != "-") {
    n = split(goal, g, " ")
    op = g[1]; bound = g[2]; gunit = g[3]
    if (n == 2 && match(bound, /[^-+0-9.eE]+$/)) { gunit = substr(bound, RSTART); bound = substr(bound, 1, RSTART - 1) }
    if (gunit == "x") {
      ok = ratio == "-" ? -1 : holds(num(value) / num(floor), op, bound + 0)
    } else {
      ok = unitof(value) == gunit ? holds(num(value), op, bound + 0) : -1
    }
    result = ok == 1 ? "met" : ok == 0 ? "**missed**" : "(goal unreadable)"
  }
  printf "| %s | %s | %s | %s | %s | %s | %s |\n", bench, figure, value, floor, ratio, goal, result
}' "$rows")

met=$(echo "$table" | grep -c '| met |' || true)
goals=$(echo "$table" | grep -c -e '| met |' -e '| \*\*missed\*\* |' || true)
report=$(
  echo "# Benchmark figures"
  echo
  echo "Run $started at $commit by bench/run-all.sh${KC_BENCH_QUICK:+ (quick mode)}: nproc $cpus, load average $load at start. $met of $goals goals met."
  echo
  echo "$table"
)
echo "$report"
[ -z "$only" ] && echo "$report" >bench/last-run.md
exit 0
