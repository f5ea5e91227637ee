#!/bin/sh
# Times `kilncraft hak build` on a generated project against plain tools
# reading the same files, and prints the ratios. Not run by tests or CI.
#
#   bench/hak_build.sh [kilncraft-binary] [asset-count] [total-MiB]
#
# Defaults: build/src/cmd/kilncraft/kilncraft, 20000 assets, 2048 MiB. The
# project lives in a fresh directory under /tmp (or $TMPDIR) and is removed
# at the end. Every file is read once before timing, so all runs read from
# the page cache.
#
# cold: first build (nothing to reuse: every asset hashed, every archive
#       written), compared with `cat` writing all files out once plus
#       `sha256sum` over them (read + hash + write once).
# warm: second build (every archive reused: every asset hashed again),
#       compared with `sha256sum` over the files (hash once).
set -eu

bin=${1:-build/src/cmd/kilncraft/kilncraft}
count=${2:-20000}
total_mib=${3:-2048}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "kilncraft binary not found: $bin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kc-hak-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
proj=$work/project
mkdir -p "$proj/src" "$proj/assets"

cat >"$proj/modbench.yaml" <<EOF
module:
  name: Bench
  resref: bench
paths:
  source: src
  assets: assets
  build: build
haks:
  - name: models
    priority: 1
    max_bytes: 500000000
    split: true
    include: ["m*/**"]
  - name: textures
    priority: 2
    max_bytes: 500000000
    split: true
    include: ["**"]
EOF

# Random content (so that no two files hash alike), cut into `count` files
# spread over 100 folders: half models, half textures.
echo "generating $count assets, $total_mib MiB, in $work ..."
size=$((total_mib * 1024 * 1024 / count))
head -c $((size * count)) /dev/urandom >"$work/blob"
(
  cd "$proj/assets"
  split -a 5 -d -b "$size" "$work/blob" part.
  i=0
  for f in part.*; do
    dirn=$((i % 100))
    if [ $((i % 2)) -eq 0 ]; then d=m$dirn ext=mdl; else d=t$dirn ext=tga; fi
    mkdir -p "$d"
    mv "$f" "$d/a$i.$ext"
    i=$((i + 1))
  done
)
rm -f "$work/blob"
find "$proj/assets" -type f | sort >"$work/files"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Warm the page cache for everything below.
xargs cat <"$work/files" >/dev/null

t0=$(now); xargs cat <"$work/files" >"$work/copy"; t1=$(now)
cat_write=$(elapsed "$t0" "$t1")
rm -f "$work/copy"
t0=$(now); xargs sha256sum <"$work/files" >/dev/null; t1=$(now)
hash=$(elapsed "$t0" "$t1")

cd "$proj"
t0=$(now); "$bin" hak build --quiet >/dev/null; t1=$(now)
cold=$(elapsed "$t0" "$t1")
t0=$(now); "$bin" hak build --quiet >"$work/warm.out"; t1=$(now)
warm=$(elapsed "$t0" "$t1")
grep -q '^hak archives: ' "$work/warm.out"

archives=$(ls build/*.hak | wc -l)
bytes=$(cat build/*.hak | wc -c)
echo "assets: $count ($size bytes each), archives: $archives ($bytes bytes), cpus: $(nproc)"
echo "cat > file (read + write):    ${cat_write}s"
echo "sha256sum (read + hash):      ${hash}s"
baseline=$(awk -v a="$cat_write" -v b="$hash" 'BEGIN { printf "%.3f", a + b }')
echo "cold hak build:               ${cold}s  ratio to read+hash+write once ($baseline s): $(ratio "$cold" "$baseline") (goal <= 1.5)"
echo "warm hak build (all reused):  ${warm}s  ratio to hashing once: $(ratio "$warm" "$hash") (goal <= 1.2)"
