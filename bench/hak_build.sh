#!/bin/sh
# Times `kilncraft hak build` on generated projects next to plain tools doing
# the least work a build has to do, and prints each ratio. Not run by tests
# or CI.
#
#   bench/hak_build.sh [kilncraft-binary] [large|small ...]
#
# Default binary: build/src/cmd/kilncraft/kilncraft; default cases: both.
#
#   large  5,000 assets, 1 GiB in all (about 210 KiB each)
#   small  100,000 assets of 1 to 8 KiB each (about 450 MiB)
#
# Each project is a git repository (the build asks git when each asset was
# added), with its assets committed in ten batches a day apart. The content
# is deterministic (an AES-CTR key stream cut into files), so a generated
# project is kept under ${KC_BENCH_CACHE:-~/.cache/kilncraft-bench} and
# reused by later runs; the build only writes into the project's build/
# folder and the creation-time cache in .git, both removed before every cold
# build. Every file is read once before timing, so all runs read from the
# page cache.
#
# Each measurement runs ${KC_BENCH_RUNS:-3} times, builds and floors
# interleaved, and the best time is kept. Floors:
#   cat + sync     all assets concatenated into one file, then `sync` of that
#                  file (read + write once, on disk)
#   sha256         one `openssl dgst -sha256` over all assets (one thread)
#   sha256 x8      find assets -type f -print0 | xargs -0 -P8 -n 500
#                  openssl dgst -sha256 (eight processes)
# Goals: large cold <= 1.3x cat + sync; large warm <= 0.3x sha256; small
# warm <= 2x sha256 x8.
set -eu
. "$(dirname "$0")/goal.sh"

bin=${1:-build/src/cmd/kilncraft/kilncraft}
[ $# -gt 0 ] && shift
cases=${*:-large small}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "kilncraft binary not found: $bin" >&2; exit 1; }
for tool in openssl perl git; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

cache=${KC_BENCH_CACHE:-$HOME/.cache/kilncraft-bench}
runs=${KC_BENCH_RUNS:-3}
mkdir -p "$cache"
work=$(mktemp -d "$cache/run-XXXXXX")
proj=
cleanup() {
  rm -rf "$work"
  [ -z "$proj" ] || rm -rf "$proj/build" "$proj/.git/asset-creation-times.json"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# generate DIR COUNT MIN MAX: COUNT files of MIN to MAX bytes (a fixed
# sequence of sizes) spread over 100 folders, half models, half textures.
generate() {
  dir=$1
  mkdir -p "$dir/assets"
  cat >"$dir/modbench.yaml" <<EOF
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
  mkdir -p "$dir/src"
  printf 'build/\n' >"$dir/.gitignore"
  openssl enc -aes-128-ctr -nosalt -K 6b696c6e63726166742d62656e636821 -iv 00000000000000000000000000000000 -in /dev/zero 2>/dev/null |
    perl -e '
      my ($dir, $count, $min, $max) = @ARGV;
      my $seed = 1;
      binmode STDIN;
      for my $i (0 .. $count - 1) {
        $seed = ($seed * 1103515245 + 12345) % 2147483648;
        my $size = $min + ($max > $min ? $seed % ($max - $min + 1) : 0);
        my $d = $i % 100;
        my ($sub, $ext) = $i % 2 ? ("t$d", "tga") : ("m$d", "mdl");
        mkdir "$dir/assets/$sub";
        my $got = read(STDIN, my $buf, $size);
        die "short key stream\n" unless $got == $size;
        open(my $out, ">", "$dir/assets/$sub/a$i.$ext") or die "$sub/a$i.$ext: $!\n";
        binmode $out;
        print $out $buf or die "$!\n";
        close $out or die "$!\n";
      }' "$dir" "$2" "$3" "$4"
  (
    cd "$dir"
    export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
    export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
    git init -q .
    git config core.compression 1
    git config gc.auto 0
    git add modbench.yaml .gitignore
    batch=0
    while [ $batch -lt 10 ]; do
      git add -- assets/*$batch
      export GIT_AUTHOR_DATE="$((1700000000 + batch * 86400)) +0000" GIT_COMMITTER_DATE="$((1700000000 + batch * 86400)) +0000"
      git commit -q -m "assets, batch $batch"
      batch=$((batch + 1))
    done
  )
}

# project NAME COUNT MIN MAX: the cached project, generated when missing.
project() {
  dir=$cache/$1-$2-$3-$4-v1
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    echo "generating $2 assets of $3 to $4 bytes in $dir ..."
    t0=$(now)
    generate "$dir" "$2" "$3" "$4"
    touch "$dir/.complete"
    echo "  generated in $(elapsed "$t0" "$(now)")s"
  fi
  proj=$dir
}

# build OUT: one `hak build` of the project; its output in OUT.
build() {
  "$bin" hak build >"$1" 2>&1 || { cat "$1" >&2; exit 1; }
}

# bench NAME COUNT MIN MAX COLD-GOAL WARM-FLOOR WARM-GOAL
bench() {
  project "$1" "$2" "$3" "$4"
  cd "$proj"
  rm -rf build .git/asset-creation-times.json
  find assets -type f -print0 | sort -z >"$work/files"
  xargs -0 cat <"$work/files" >/dev/null
  bytes=$(xargs -0 cat <"$work/files" | wc -c)
  echo
  echo "== $1: $2 assets, $bytes bytes, load before: $(load)"

  cat_sync= hash= phash= cold= warm=
  r=0
  while [ $r -lt "$runs" ]; do
    t0=$(now); xargs -0 cat <"$work/files" >"$work/copy" && sync "$work/copy"; t1=$(now)
    cat_sync=$(best "$cat_sync" "$(elapsed "$t0" "$t1")")
    rm -f "$work/copy"

    rm -rf build .git/asset-creation-times.json
    t0=$(now); build "$work/cold.out"; t1=$(now)
    cold=$(best "$cold" "$(elapsed "$t0" "$t1")")

    t0=$(now); build "$work/warm.out"; t1=$(now)
    warm=$(best "$warm" "$(elapsed "$t0" "$t1")")
    planned=$(sed -n 's/^ *reused: [0-9]* \/ \([0-9]*\)$/\1/p' "$work/warm.out")
    grep -q "^ *reused: $planned / $planned\$" "$work/warm.out" || {
      echo "warm build rewrote archives:" >&2
      cat "$work/warm.out" >&2
      exit 1
    }

    t0=$(now); xargs -0 openssl dgst -sha256 <"$work/files" >/dev/null; t1=$(now)
    hash=$(best "$hash" "$(elapsed "$t0" "$t1")")
    t0=$(now); find assets -type f -print0 | xargs -0 -P8 -n 500 openssl dgst -sha256 >/dev/null; t1=$(now)
    phash=$(best "$phash" "$(elapsed "$t0" "$t1")")
    r=$((r + 1))
  done

  archives=$(ls build/*.hak | wc -l)
  echo "archives: $archives ($(cat build/*.hak | wc -c) bytes), best of $runs, load after: $(load)"
  echo "cat + sync:        ${cat_sync}s"
  echo "sha256:            ${hash}s"
  echo "sha256 x8:         ${phash}s"
  echo "cold hak build:    ${cold}s  $(ratio "$cold" "$cat_sync")x cat + sync${5:+ (goal <= $5)}"
  if [ -n "$5" ]; then goal "$1 cold hak build" "$cold" s "$cat_sync" "cat + sync" "<= $5 x"; fi
  case $6 in
    sha256) floor=$hash ;;
    *) floor=$phash ;;
  esac
  echo "warm hak build:    ${warm}s  $(ratio "$warm" "$floor")x $6 (goal <= $7)"
  goal "$1 warm hak build" "$warm" s "$floor" "$6" "<= $7 x"
  rm -rf build .git/asset-creation-times.json
  cd - >/dev/null
}

echo "kilncraft: $bin, cpus: $(nproc), cache: $cache"
for c in $cases; do
  case $c in
    large) bench large 5000 214748 214748 1.3 sha256 0.3 ;;
    small) bench small 100000 1024 8192 "" "sha256 x8" 2 ;;
    *) echo "unknown case: $c (large or small)" >&2; exit 2 ;;
  esac
done
