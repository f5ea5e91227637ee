#!/bin/sh
# Times `kilncraft module build` on a generated module project next to the
# least work it has to do, and prints both times and their ratio. Not run by
# tests or CI.
#
#   bench/module_build.sh [kilncraft-binary] [bench_gff_floor-binary]
#
# Defaults: build/src/cmd/kilncraft/kilncraft and build/bench/bench_gff_floor
# (`cmake --build build --target bench_gff_floor`).
#
# The project: about 2,000 GFF JSON sources, about 20 MB in all (creature,
# item and placeable blueprints with inventories, areas with tile lists,
# dialogs, a faction file and custom palettes), a few hundred scripts and
# small assets in one HAK. It is deterministic and kept under
# ${KC_BENCH_CACHE:-~/.cache/kilncraft-bench}.
#
# Warm-up: `hak build` and one `module build`. Then, ${KC_BENCH_RUNS:-5}
# times each, interleaved, best kept:
#   build  DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1 kilncraft module build
#          (every HAK reused)
#   floor  the least work a build does: a process that finds the same
#          sources, converts each with the project's own GFF JSON-to-binary
#          conversion (read, decode, encode) on as many threads as the build
#          uses, and writes the encoded bytes to one file, synced
#          (bench_gff_floor). It is timed as the build is, from outside, so
#          its start, its walk and its write count as the build's do; the
#          conversion's own seconds are printed beside it.
# Goals: build <= 1.5x floor, and under 0.5 s on 8 cores.
set -eu
. "$(dirname "$0")/goal.sh"

bin=${1:-build/src/cmd/kilncraft/kilncraft}
floor=${2:-build/bench/bench_gff_floor}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
case $floor in /*) ;; *) floor=$(pwd)/$floor ;; esac
[ -x "$bin" ] || { echo "kilncraft binary not found: $bin" >&2; exit 1; }
[ -x "$floor" ] || { echo "bench_gff_floor not found: $floor (cmake --build build --target bench_gff_floor)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

cache=${KC_BENCH_CACHE:-$HOME/.cache/kilncraft-bench}
runs=${KC_BENCH_RUNS:-5}
proj=$cache/module-2000-v2
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

if [ ! -f "$proj/.complete" ]; then
  rm -rf "$proj"
  mkdir -p "$proj"
  echo "generating the module project in $proj ..."
  python3 - "$proj" <<'EOF'
import json, os, random, sys
root = sys.argv[1]
rnd = random.Random(11)

def w(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(data)

def doc(ftype, fields):
    return json.dumps({"file_type": ftype, "file_version": "V3.2",
                       "root": {"struct_type": 4294967295, "fields": fields}}, indent=2) + "\n"

def f(label, typ, value):
    return {"label": label, "type": typ, "value": value}

def loc(text, ref=4294967295):
    return {"string_ref": ref, "entries": [{"id": 0, "value": text}] if text else []}

def st(t, fields):
    return {"struct_type": t, "fields": fields}

def item_fields(i):
    props = [st(0, [f("PropertyName", "Word", rnd.randrange(80)), f("Subtype", "Word", rnd.randrange(30)),
                    f("CostTable", "Byte", 2), f("CostValue", "Word", rnd.randrange(20)),
                    f("Param1", "Byte", 255), f("Param1Value", "Byte", 0), f("ChanceAppear", "Byte", 100)])
             for _ in range(rnd.randrange(1, 4))]
    return [f("TemplateResRef", "ResRef", "it_%04d" % i), f("Tag", "CExoString", "IT_%04d" % i),
            f("BaseItem", "Int", rnd.randrange(100)), f("LocalizedName", "CExoLocString", loc("Item %d" % i)),
            f("Description", "CExoLocString", loc("A well made thing, number %d. " % i * 4)),
            f("DescIdentified", "CExoLocString", loc("")), f("Cost", "DWord", rnd.randrange(10000)),
            f("StackSize", "Word", 1), f("Plot", "Byte", 0), f("Cursed", "Byte", 0),
            f("ModelPart1", "Byte", rnd.randrange(20)), f("PaletteID", "Byte", rnd.randrange(1, 30)),
            f("Comment", "CExoString", ""), f("PropertiesList", "List", props)]

def inventory(n):
    return [st(i, [f("InventoryRes", "ResRef", "it_%04d" % rnd.randrange(600)),
                   f("Repos_PosX", "Word", i % 10), f("Repos_PosY", "Word", i // 10)]) for i in range(n)]

for i in range(600):
    w("src/blueprints/items/it_%04d.uti.json" % i, doc("UTI ", item_fields(i)))
for i in range(500):
    fields = [f("TemplateResRef", "ResRef", "cr_%04d" % i), f("Tag", "CExoString", "CR_%04d" % i),
              f("FirstName", "CExoLocString", loc("Name%d" % i)), f("LastName", "CExoLocString", loc("Family")),
              f("Race", "Byte", rnd.randrange(7)), f("Gender", "Byte", rnd.randrange(2)),
              f("ChallengeRating", "Float", rnd.randrange(40) / 2), f("FactionID", "Word", rnd.randrange(6)),
              f("PaletteID", "Byte", rnd.randrange(1, 40)),
              f("Str", "Byte", 10), f("Dex", "Byte", 12), f("Con", "Byte", 14), f("Int", "Byte", 8),
              f("Wis", "Byte", 10), f("Cha", "Byte", 9), f("HitPoints", "Short", 40), f("MaxHitPoints", "Short", 40),
              f("ScriptHeartbeat", "ResRef", "nw_c2_default1"), f("ScriptOnDeath", "ResRef", "nw_c2_default7"),
              f("ClassList", "List", [st(2, [f("Class", "Int", rnd.randrange(11)), f("ClassLevel", "Short", 5)])]),
              f("FeatList", "List", [st(1, [f("Feat", "Word", rnd.randrange(400))]) for _ in range(10)]),
              f("SkillList", "List", [st(0, [f("Rank", "Byte", rnd.randrange(10))]) for _ in range(28)]),
              f("Equip_ItemList", "List", [st(1 << k, [f("EquippedRes", "ResRef", "it_%04d" % rnd.randrange(600))])
                                           for k in range(3)]),
              f("ItemList", "List", inventory(rnd.randrange(3, 12)))]
    w("src/blueprints/creatures/cr_%04d.utc.json" % i, doc("UTC ", fields))
for i in range(400):
    fields = [f("TemplateResRef", "ResRef", "pl_%04d" % i), f("Tag", "CExoString", "PL_%04d" % i),
              f("LocName", "CExoLocString", loc("Placeable %d" % i)), f("Appearance", "DWord", rnd.randrange(500)),
              f("HasInventory", "Byte", 1), f("Useable", "Byte", 1), f("PaletteID", "Byte", rnd.randrange(1, 20)),
              f("OnUsed", "ResRef", "pl_used"), f("ItemList", "List", inventory(rnd.randrange(5, 20)))]
    w("src/blueprints/placeables/pl_%04d.utp.json" % i, doc("UTP ", fields))
for i in range(200):
    tiles = [st(1, [f("Tile_ID", "Int", rnd.randrange(200)), f("Tile_Orientation", "Int", rnd.randrange(4)),
                    f("Tile_Height", "Int", 0), f("Tile_MainLight1", "Byte", 20), f("Tile_MainLight2", "Byte", 0),
                    f("Tile_SrcLight1", "Byte", 2), f("Tile_SrcLight2", "Byte", 2),
                    f("Tile_AnimLoop1", "Byte", 1), f("Tile_AnimLoop2", "Byte", 1), f("Tile_AnimLoop3", "Byte", 1)])
             for _ in range(24)]
    fields = [f("Tag", "CExoString", "AR_%04d" % i), f("ResRef", "ResRef", "ar_%04d" % i),
              f("Name", "CExoLocString", loc("Area %d" % i)), f("Width", "Int", 8), f("Height", "Int", 8),
              f("Tileset", "ResRef", "ttr01"), f("Flags", "DWord", 0), f("Tile_List", "List", tiles)]
    w("src/areas/ar_%04d.are.json" % i, doc("ARE ", fields))
for i in range(295):
    entries = [st(k, [f("Speaker", "CExoString", ""), f("Text", "CExoLocString", loc("Line %d of talk %d." % (k, i))),
                      f("Script", "ResRef", ""), f("RepliesList", "List", [st(0, [f("Index", "DWord", k)])])])
               for k in range(8)]
    replies = [st(k, [f("Text", "CExoLocString", loc("Reply %d." % k)), f("Script", "ResRef", ""),
                      f("EntriesList", "List", [st(0, [f("Index", "DWord", (k + 1) % 8)])])]) for k in range(8)]
    fields = [f("DelayEntry", "DWord", 0), f("DelayReply", "DWord", 0), f("NumWords", "DWord", 400),
              f("EntryList", "List", entries), f("ReplyList", "List", replies),
              f("StartingList", "List", [st(0, [f("Index", "DWord", 0)])])]
    w("src/dialogs/dl_%04d.dlg.json" % i, doc("DLG ", fields))
w("src/module/repute.fac.json", doc("FAC ", [f("FactionList", "List", [
    st(k, [f("FactionName", "CExoString", n), f("FactionGlobal", "Word", 1), f("FactionParentID", "DWord", 4294967295)])
    for k, n in enumerate(["PC", "Hostile", "Commoner", "Merchant", "Defender", "Guards"])])]))
for pal, n in (("itempalcus", 30), ("creaturepalcus", 40), ("placeablepalcus", 20)):
    nodes = [st(0, [f("STRREF", "DWord", 100 + k), f("ID", "Byte", k)]) for k in range(1, n)]
    w("src/palettes/%s.itp.json" % pal, doc("ITP ", [f("MAIN", "List", [st(0, [f("STRREF", "DWord", 9),
                                                                          f("LIST", "List", nodes)])])]))
w("src/module/module.ifo.json", doc("IFO ", [f("Mod_Name", "CExoLocString", loc("Bench")),
                                            f("Mod_Tag", "CExoString", "Bench"),
                                            f("Mod_HakList", "List", []),
                                            f("Mod_Entry_Area", "ResRef", "ar_0000")]))
for i in range(300):
    w("src/scripts/sc_%04d.nss" % i, "// script %d\nvoid main()\n{\n    int n = %d;\n    SpeakString(IntToString(n));\n}\n" % (i, i) * 5)
    w("assets/textures/tx_%04d.txi" % i, "mipmap 0\nfilter 1\n# %d\n" % i * 10)
w("modbench.yaml", """module:
  name: Bench
  resref: bench
  hak_order: ["group:core"]
paths:
  source: src
  assets: assets
  build: build
haks:
  - name: core
    priority: 1
    max_bytes: 0
    split: false
    include: ["**"]
""")
EOF
  touch "$proj/.complete"
fi

cd "$proj"
rm -rf build
files=$(find src -name '*.json' | wc -l)
bytes=$(find src -name '*.json' -print0 | xargs -0 cat | wc -c)
echo "project: $files GFF JSON sources, $bytes bytes; $threads threads"
export DKH_TOOLS_TTY_MODE=off
"$bin" hak build >/dev/null
DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1 "$bin" module build >/dev/null

b=
f=
c=
i=0
while [ $i -lt "$runs" ]; do
  t0=$(now)
  DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1 "$bin" module build >/dev/null 2>&1 || { echo "module build failed" >&2; exit 1; }
  b=$(best "$b" "$(elapsed "$t0" "$(now)")")
  t0=$(now)
  secs=$("$floor" src "$threads" build/floor.out | cut -d' ' -f3)
  f=$(best "$f" "$(elapsed "$t0" "$(now)")")
  c=$(best "$c" "$secs")
  i=$((i + 1))
done
rm -f build/floor.out
echo "module build: ${b}s"
echo "floor (start, walk, read, decode, encode, write and sync): ${f}s, of which the conversion ${c}s"
echo "ratio: $(ratio "$b" "$f")x (goal <= 1.5x; build goal < 0.5s); over the conversion alone $(ratio "$b" "$c")x"
goal "module build" "$b" s "$f" "JSON to GFF, written and synced" "<= 1.5 x"
goal "module build, 8 cores" "$b" s - "" "< 0.5 s"
