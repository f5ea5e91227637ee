#!/bin/sh
# Times `kilncraft topdata convert` on a generated game-shaped 2DA table,
# next to the floor of reading the input and writing copies of both
# outputs' bytes. Not run by tests or CI.
#
#   bench/topdata_convert.sh [kilncraft-binary]
#
# Default binary: build/src/cmd/kilncraft/kilncraft. Needs python3.
#
# The table: ${KC_BENCH_ROWS:-100000} rows of 30 columns (about 25 MB at
# 100,000 rows), columns padded with runs of blanks, CR LF line ends, every
# seventh row tab-separated; about a fifth of the cells "****", the rest
# labels, integers, resrefs and quoted texts with blanks. The same table
# with twice the rows is timed too, for the scaling ratio.
#
# Measured, each step followed by `sync`, best of ${KC_BENCH_RUNS:-3}:
#   to-json   `2da-to-json --namespace feat` (every row gets a key)
#   to-2da    `json-to-2da` of its output
#   floor     reading the input, writing copies of both outputs' bytes
# Goals: to-json + to-2da <= 3x floor; the doubled table <= 2.2x the time.
# The peak memory (resident set) of each conversion of the first table is
# printed too, when GNU time is at /usr/bin/time.
set -eu

bin=${1:-build/src/cmd/kilncraft/kilncraft}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "kilncraft binary not found: $bin" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

rows=${KC_BENCH_ROWS:-100000}
runs=${KC_BENCH_RUNS:-3}
. "$(dirname "$0")/goal.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kc-bench-convert-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mbps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / 1e6 / t }'; }
size() { wc -c <"$1" | tr -d ' '; }

generate() { # rows path
  python3 - "$1" "$2" <<'PY'
import random, sys
rows, path = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(29)
cols = ["LABEL", "Name", "Description", "Icon", "Category", "MaxCR", "Spellbook", "Prereq1", "Prereq2",
        "GainMultiple", "EffectsStack", "AllClassesCanUse", "MinLevel", "MinLevelClass", "MinSpellLvl",
        "Constant", "ToolsCategories", "HostileFeat", "MinAttackBonus", "MinSTR", "MinDEX", "MinINT",
        "MinWIS", "MinCON", "MinCHA", "MasterFeat", "SuccessorFeat", "ReqSkill", "Tooltip", "Notes"]
words = ["fire", "frost", "power", "attack", "dodge", "cleave", "shield", "arcane", "divine", "blade"]

def cell(c, i):
    r = rnd.random()
    if r < 0.2:
        return "****"
    if c == 0:
        return "Feat%s%d" % (rnd.choice(words).title(), i)
    if c == 3:
        return "ife_%s_%d" % (rnd.choice(words), rnd.randrange(1000))
    if c in (28, 29) or r > 0.9:
        return '"%s %s %d"' % (rnd.choice(words), rnd.choice(words), rnd.randrange(100))
    if r < 0.3:
        return "0x%02X" % rnd.randrange(256)
    return str(rnd.randrange(-50, 20000))

with open(path, "w", newline="") as out:
    out.write("2DA V2.0\r\n\r\n" + "".join(c.ljust(20) for c in cols).rstrip() + "\r\n")
    for i in range(rows):
        cells = [str(i)] + [cell(c, i) for c in range(len(cols))]
        if i % 7 == 0:
            out.write("\t".join(cells) + "\r\n")
        else:
            out.write("".join(x.ljust(8) for x in cells).rstrip() + "\r\n")
PY
}

# Times one table; sets t_json, t_2da, t_floor.
measure() { # dir
  d=$1
  cat "$d/in.2da" >/dev/null
  t_json= t_2da= t_floor=
  i=0
  while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    a=$(now); "$bin" topdata convert 2da-to-json --namespace feat "$d/in.2da" "$d/out.json"; sync; b=$(now)
    t_json=$(best "$t_json" "$(elapsed "$a" "$b")")
    a=$(now); "$bin" topdata convert json-to-2da "$d/out.json" "$d/back.2da"; sync; b=$(now)
    t_2da=$(best "$t_2da" "$(elapsed "$a" "$b")")
    a=$(now)
    cat "$d/in.2da" >/dev/null
    cat "$d/out.json" >"$d/copy.json"
    cat "$d/back.2da" >"$d/copy.2da"
    sync
    b=$(now)
    t_floor=$(best "$t_floor" "$(elapsed "$a" "$b")")
    rm -f "$d/copy.json" "$d/copy.2da"
  done
}

mkdir -p "$work/n1" "$work/n2"
echo "generating $rows and $((rows * 2)) rows ..."
generate "$rows" "$work/n1/in.2da"
generate "$((rows * 2))" "$work/n2/in.2da"

measure "$work/n1"
in1=$(size "$work/n1/in.2da") js1=$(size "$work/n1/out.json") back1=$(size "$work/n1/back.2da")
j1=$t_json d1=$t_2da f1=$t_floor
measure "$work/n2"
j2=$t_json d2=$t_2da

echo "input: $rows rows, $(mbps "$in1" 1) MB; json $(mbps "$js1" 1) MB; back $(mbps "$back1" 1) MB"
echo "to-json   ${j1}s  $(mbps "$in1" "$j1") MB/s of 2DA"
echo "to-2da    ${d1}s  $(mbps "$js1" "$d1") MB/s of JSON"
echo "floor     ${f1}s  $(mbps $((in1 + js1 + back1)) "$f1") MB/s read+written"
both=$(awk -v a="$j1" -v b="$d1" 'BEGIN { print a + b }')
echo "conversions / floor: $(ratio "$both" "$f1")x (goal <= 3)"
echo "$((rows * 2)) rows / $rows rows: to-json $(ratio "$j2" "$j1")x, to-2da $(ratio "$d2" "$d1")x," \
  "both $(ratio "$(awk -v a="$j2" -v b="$d2" 'BEGIN { print a + b }')" "$both")x (goal <= 2.2)"
both2=$(awk -v a="$j2" -v b="$d2" 'BEGIN { print a + b }')
goal "topdata convert, to-json + to-2da, $rows rows" "$both" s "$f1" "read input, write copies of both outputs" "<= 3 x"
goal "topdata convert, to-json + to-2da, $((rows * 2)) over $rows rows" "$both2" s "$both" "at $rows rows" "<= 2.2 x"
if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -f %M -o "$work/peak" "$@" && awk '{ printf "%.1f MB", $1 / 1024 }' "$work/peak"; }
  pj=$(peak "$bin" topdata convert 2da-to-json --namespace feat "$work/n1/in.2da" "$work/n1/out.json")
  pd=$(peak "$bin" topdata convert json-to-2da "$work/n1/out.json" "$work/n1/back.2da")
  echo "peak memory: to-json $pj, to-2da $pd"
fi
