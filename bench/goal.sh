# The GOAL line a benchmark script prints for each of its figures, collected
# by bench/run-all.sh (whose header describes the line). Sourced:
#   . "$(dirname "$0")/goal.sh"
#   goal FIGURE VALUE UNIT FLOOR WHAT GOAL     e.g.
#   goal "module build" 0.061 s 0.043 "JSON to GFF" "<= 1.5 x"
#   goal "compare peak RSS" 201 MiB - "" "< 256 MiB"    (no floor)
goal() {
  if [ "$4" = - ]; then
    echo "GOAL | $1 | $2 $3 | - | $6"
  else
    echo "GOAL | $1 | $2 $3 | $4 $3${5:+ $5} | $6"
  fi
}
