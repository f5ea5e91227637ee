#!/bin/sh
# Times `kilncraft module compare` and `kilncraft module extract` on a
# generated module with about 1 GiB of assets, next to hashing the same
# archives once. Not run by tests or CI.
#
#   bench/compare_extract.sh [kilncraft-binary]
#
# Default binary: build/src/cmd/kilncraft/kilncraft. Needs python3, openssl
# and GNU time (/usr/bin/time, Debian package `time`).
#
# The project: about 2,700 GFF JSON sources (items, creatures, placeables,
# areas, dialogs, a faction file, custom palettes), 1,000 scripts, and 2,048
# assets of 512 KiB (1 GiB) split over several HAKs of at most 300 MB. It
# is deterministic and kept under ${KC_BENCH_CACHE:-~/.cache/kilncraft-bench}.
# `hak build`, then `module build` with the skip switch, build it; every
# file is read once before timing, so all runs read from the page cache.
#
# Measured, in this order:
#   compare   `module compare`, and `openssl dgst -sha256` over the same
#             archive bytes (the .mod and .hak files), ${KC_BENCH_RUNS:-3}
#             times each, interleaved, best kept; then one compare under
#             `time -v` for its peak memory
#   extract1  `module extract <mod> '*.hak'` into emptied source and asset
#             trees (the originals are moved aside and put back at the end),
#             next to the floor: copying the extracted trees with `cp -R`
#             and one `sync`; ${KC_BENCH_RUNS:-3} times each, interleaved,
#             the page cache flushed (`sync`) before each, best kept, then
#             one extract under `time -v` for its peak memory. Extract
#             writes each file through a synced temporary file and a rename,
#             and syncs each directory after its files, so the floor is
#             lower than what durable writes can reach.
#   extract2  the same again over the unchanged trees, with a listing of
#             every file's inode and modification time before and after
# Goals: compare <= 1.3x sha256, peak memory < 256 MiB; extract1 <= 2x the
# copy floor, peak memory < 256 MiB; extract2 touches no file.
set -eu
. "$(dirname "$0")/goal.sh"

bin=${1:-build/src/cmd/kilncraft/kilncraft}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "kilncraft binary not found: $bin" >&2; exit 1; }
for tool in python3 openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

cache=${KC_BENCH_CACHE:-$HOME/.cache/kilncraft-bench}
runs=${KC_BENCH_RUNS:-3}
proj=$cache/compare-extract-v1
mkdir -p "$cache"
work=$(mktemp -d "$cache/run-XXXXXX")
moved=
cleanup() {
  if [ -n "$moved" ]; then
    rm -rf "$proj/src" "$proj/assets"
    mv "$work/src" "$proj/src"
    mv "$work/assets" "$proj/assets"
  fi
  rm -rf "$work" "$proj/build"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
listing() { find src assets -type f -printf '%i %T@ %p\n' | sort -k3; }

if [ ! -f "$proj/.complete" ]; then
  rm -rf "$proj"
  mkdir -p "$proj"
  echo "generating the project in $proj ..."
  python3 - "$proj" <<'PY'
import json, os, random, sys
root = sys.argv[1]
rnd = random.Random(7)

def w(rel, data, mode="w"):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as out:
        out.write(data)

def doc(ftype, fields):
    return json.dumps({"file_type": ftype, "file_version": "V3.2",
                       "root": {"struct_type": 4294967295, "fields": fields}}, indent=2) + "\n"

def f(label, typ, value):
    return {"label": label, "type": typ, "value": value}

def loc(text):
    return {"string_ref": 4294967295, "entries": [{"id": 0, "value": text}] if text else []}

def st(t, fields):
    return {"struct_type": t, "fields": fields}

def items(n):
    return [st(i, [f("InventoryRes", "ResRef", "it_%04d" % rnd.randrange(1200)),
                   f("Repos_PosX", "Word", i % 10), f("Repos_PosY", "Word", i // 10)]) for i in range(n)]

for i in range(1200):
    props = [st(0, [f("PropertyName", "Word", rnd.randrange(80)), f("Subtype", "Word", rnd.randrange(30)),
                    f("CostValue", "Word", rnd.randrange(20))]) for _ in range(rnd.randrange(1, 4))]
    w("src/blueprints/items/it_%04d.uti.json" % i, doc("UTI ", [
        f("TemplateResRef", "ResRef", "it_%04d" % i), f("Tag", "CExoString", "IT_%04d" % i),
        f("BaseItem", "Int", rnd.randrange(100)), f("LocalizedName", "CExoLocString", loc("Item %d" % i)),
        f("Description", "CExoLocString", loc("A well made thing, number %d. " % i * 4)),
        f("Cost", "DWord", rnd.randrange(10000)), f("PaletteID", "Byte", rnd.randrange(1, 30)),
        f("PropertiesList", "List", props)]))
for i in range(800):
    w("src/blueprints/creatures/cr_%04d.utc.json" % i, doc("UTC ", [
        f("TemplateResRef", "ResRef", "cr_%04d" % i), f("Tag", "CExoString", "CR_%04d" % i),
        f("FirstName", "CExoLocString", loc("Name%d" % i)), f("Race", "Byte", rnd.randrange(7)),
        f("ChallengeRating", "Float", rnd.randrange(40) / 2), f("FactionID", "Word", rnd.randrange(6)),
        f("PaletteID", "Byte", rnd.randrange(1, 40)),
        f("FeatList", "List", [st(1, [f("Feat", "Word", rnd.randrange(400))]) for _ in range(10)]),
        f("ItemList", "List", items(rnd.randrange(3, 12)))]))
for i in range(300):
    w("src/blueprints/placeables/pl_%04d.utp.json" % i, doc("UTP ", [
        f("TemplateResRef", "ResRef", "pl_%04d" % i), f("Tag", "CExoString", "PL_%04d" % i),
        f("LocName", "CExoLocString", loc("Placeable %d" % i)), f("PaletteID", "Byte", rnd.randrange(1, 20)),
        f("ItemList", "List", items(rnd.randrange(5, 20)))]))
for i in range(300):
    tiles = [st(1, [f("Tile_ID", "Int", rnd.randrange(200)), f("Tile_Orientation", "Int", rnd.randrange(4)),
                    f("Tile_Height", "Int", 0)]) for _ in range(64)]
    w("src/areas/ar_%04d.are.json" % i, doc("ARE ", [
        f("Tag", "CExoString", "AR_%04d" % i), f("ResRef", "ResRef", "ar_%04d" % i),
        f("Name", "CExoLocString", loc("Area %d" % i)), f("Version", "DWord", 3), f("Width", "Int", 8),
        f("Height", "Int", 8), f("Tileset", "ResRef", "ttr01"), f("Tile_List", "List", tiles)]))
for i in range(400):
    entries = [st(k, [f("Text", "CExoLocString", loc("Line %d of talk %d." % (k, i))),
                      f("RepliesList", "List", [st(0, [f("Index", "DWord", k)])])]) for k in range(8)]
    w("src/dialogs/dl_%04d.dlg.json" % i, doc("DLG ", [
        f("DelayEntry", "DWord", 0), f("NumWords", "DWord", 400), f("EntryList", "List", entries)]))
w("src/module/repute.fac.json", doc("FAC ", [f("FactionList", "List", [
    st(k, [f("FactionName", "CExoString", n), f("FactionGlobal", "Word", 1)])
    for k, n in enumerate(["PC", "Hostile", "Commoner", "Merchant", "Defender", "Guards"])])]))
for pal in ("itempalcus", "creaturepalcus", "placeablepalcus"):
    nodes = [st(0, [f("STRREF", "DWord", 100 + k), f("ID", "Byte", k)]) for k in range(1, 40)]
    w("src/palettes/%s.itp.json" % pal, doc("ITP ", [f("MAIN", "List", [st(0, [f("LIST", "List", nodes)])])]))
w("src/module/module.ifo.json", doc("IFO ", [f("Mod_Name", "CExoLocString", loc("Bench")),
                                            f("Mod_Tag", "CExoString", "Bench"),
                                            f("Mod_Entry_Area", "ResRef", "ar_0000")]))
for i in range(1000):
    w("src/scripts/sc_%04d.nss" % i, "// script %d\nvoid main()\n{\n    SpeakString(\"%d\");\n}\n" % (i, i) * 5)
data = random.Random(11)
for i in range(2048):
    sub, ext = ("m%02d" % (i % 32), "mdl") if i % 2 else ("t%02d" % (i % 32), "tga")
    w("assets/%s/a%04d.%s" % (sub, i, ext), data.randbytes(512 * 1024), "wb")
w("modbench.yaml", """module:
  name: Bench
  resref: bench
paths:
  source: src
  assets: assets
  build: build
haks:
  - name: models
    priority: 1
    max_bytes: 300000000
    split: true
    include: ["m*/**"]
  - name: textures
    priority: 2
    max_bytes: 300000000
    split: true
    include: ["**"]
""")
PY
  touch "$proj/.complete"
fi

cd "$proj"
rm -rf build
export DKH_TOOLS_TTY_MODE=off DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1
echo "building ..."
"$bin" hak build >"$work/hak.out" 2>&1 || { cat "$work/hak.out" >&2; exit 1; }
"$bin" module build >"$work/module.out" 2>&1 || { cat "$work/module.out" >&2; exit 1; }
sources=$(find src -name '*.json' | wc -l)
scripts=$(find src -name '*.nss' | wc -l)
assets=$(find assets -type f | wc -l)
archives=$(ls build/*.mod build/*.hak)
bytes=$(cat $archives | wc -c)
find src assets build -type f -print0 | xargs -0 cat >/dev/null
echo "project: $sources GFF JSON sources, $scripts scripts, $assets assets"
echo "archives: $(echo $archives | wc -w) files, $bytes bytes; cpus: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"

cmp= hash=
r=0
while [ $r -lt "$runs" ]; do
  t0=$(now)
  "$bin" module compare >"$work/compare.out" 2>&1 || { cat "$work/compare.out" >&2; exit 1; }
  cmp=$(best "$cmp" "$(elapsed "$t0" "$(now)")")
  t0=$(now); openssl dgst -sha256 $archives >/dev/null; t1=$(now)
  hash=$(best "$hash" "$(elapsed "$t0" "$t1")")
  r=$((r + 1))
done
grep -q '^compare: ok$' "$work/compare.out" || { cat "$work/compare.out" >&2; exit 1; }
/usr/bin/time -v "$bin" module compare >/dev/null 2>"$work/time.out" || { cat "$work/time.out" >&2; exit 1; }
peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.out")
echo "compare:           ${cmp}s  $(ratio "$cmp" "$hash")x sha256 (goal <= 1.3)  [$(sed -n 's/^checked resources: //p' "$work/compare.out") resources]"
echo "sha256 (archives): ${hash}s"
echo "compare peak RSS:  $((peak / 1024)) MiB (goal < 256)"
goal "module compare" "$cmp" s "$hash" "openssl sha256" "<= 1.3 x"
goal "module compare peak RSS" "$((peak / 1024))" MiB - "" "< 256 MiB"

mv src "$work/src"
mv assets "$work/assets"
moved=1
mkdir src assets
mod=$(basename build/*.mod)
first= floor=
r=0
while [ $r -lt "$runs" ]; do
  rm -rf src assets "$work/copy"
  mkdir src assets "$work/copy"
  sync
  t0=$(now)
  "$bin" module extract "$mod" '*.hak' >"$work/extract1.out" 2>&1 || { cat "$work/extract1.out" >&2; exit 1; }
  first=$(best "$first" "$(elapsed "$t0" "$(now)")")
  sync
  t0=$(now); cp -R src assets "$work/copy"; sync; t1=$(now)
  floor=$(best "$floor" "$(elapsed "$t0" "$t1")")
  r=$((r + 1))
done
rm -rf "$work/copy" src assets
mkdir src assets
sync
/usr/bin/time -v "$bin" module extract "$mod" '*.hak' >"$work/extract1.out" 2>"$work/time.out" ||
  { cat "$work/extract1.out" "$work/time.out" >&2; exit 1; }
peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.out")
echo "extract (emptied): ${first}s  $(ratio "$first" "$floor")x copy + sync (goal <= 2)  [$(sed -n 's/^written: //p' "$work/extract1.out") written, $(find src assets -type f -print0 | xargs -0 cat | wc -c) bytes]"
echo "copy + sync:       ${floor}s"
echo "extract peak RSS:  $((peak / 1024)) MiB (goal < 256)"
goal "module extract, emptied" "$first" s "$floor" "copy + sync" "<= 2 x"
goal "module extract peak RSS" "$((peak / 1024))" MiB - "" "< 256 MiB"

listing >"$work/before"
t0=$(now)
"$bin" module extract "$mod" '*.hak' >"$work/extract2.out" 2>&1 || { cat "$work/extract2.out" >&2; exit 1; }
second=$(elapsed "$t0" "$(now)")
listing >"$work/after"
touched=$(diff "$work/before" "$work/after" | grep -c '^>' || true)
echo "extract (again):   ${second}s  [$(sed -n 's/^skipped: //p' "$work/extract2.out") skipped, $(sed -n 's/^written: //p' "$work/extract2.out") written, $(sed -n 's/^overwritten: //p' "$work/extract2.out") overwritten; files touched: $touched (goal 0)]"
goal "module extract again, files touched" "$touched" files - "" "<= 0 files"
