// The wiki data context over a generated topdata tree, beside the floor of
// parsing every JSON file the load reads once:
//
//   20,000 feats (names and descriptions as inline "_tlk" texts,
//   prerequisites by key and by id, one in five in a masterfeat group, a
//   third touched again by module files), 300 masterfeats, 3,000 spells, 400
//   skills, 300 base items, 100 classes with a 100-row feat table each, and
//   a racial type registry of 10 base races and 20 race files with feat
//   tables.
//
// It times, in one run: loadWikiContext; one pass of name, description,
// publicWikiTargetForKey and wikiPageOutputRelPath over every row, the
// prerequisites of every feat and the feat list of every race; the same on
// a tree of half the rows; and loadJSONObject of every JSON file below the
// tree.
//
//   ninja bench_wiki_context && ./bench/bench_wiki_context
// Goal: full load at most 5x its floor (load/floor).
// With a directory and a divisor (1: full size, 2: half) it only writes
// that tree, for profiling the load on its own.
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/fileio.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/page_paths.hpp"

namespace {

using namespace kilncraft;
using Clock = std::chrono::steady_clock;
using bench::put;

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string num(int i) { return std::to_string(i); }

std::string tlk(const std::string& what) { return bench::tlkNameAndDescription(what); }

// Writes the tree at `root` with `scale` (1 or 2) dividing every count.
void generate(const std::string& root, int scale) {
  std::filesystem::remove_all(root);
  const std::string data = root + "/data/";
  const int feats = 20000 / scale, masters = 300 / scale, spells = 3000 / scale, skills = 400 / scale,
            items = 300 / scale, classes = 100 / scale, tableRows = 100, races = 20 / scale;
  put(root + "/base_dialog.json", "{\"entries\":[{\"id\":1,\"text\":\"One\"}]}\n");

  put(data + "feat/base.json",
      bench::baseRowsFile(
          "\"LABEL\",\"FEAT\",\"DESCRIPTION\",\"MASTERFEAT\",\"MINSTR\",\"PREREQFEAT1\",\"PREREQFEAT2\","
          "\"OrReqFeat0\",\"OrReqFeat1\",\"MinLevelClass\",\"MinLevel\",\"REQSKILL\",\"ReqSkillMinRanks\"",
          "feat", feats, [&](int i) {
            std::string r = ",\"LABEL\":\"F" + num(i) + "\"" + tlk("Feat " + num(i) + " :: Rank " + num(i % 3));
            if (i % 5 == 0) r += ",\"MASTERFEAT\":" + num(i % masters);
            r += ",\"MINSTR\":" + num(10 + i % 8);
            if (i > 0) r += ",\"PREREQFEAT1\":\"feat:r" + num(i - 1) + "\"";
            if (i > 1) r += ",\"PREREQFEAT2\":" + num(i - 2);
            if (i > 3) r += ",\"OrReqFeat0\":" + num(i - 3) + ",\"OrReqFeat1\":\"feat:r" + num(i - 4) + "\"";
            r += ",\"MinLevelClass\":" + num(i % classes) + ",\"MinLevel\":" + num(1 + i % 20);
            r += ",\"REQSKILL\":\"skills:r" + num(i % skills) + "\",\"ReqSkillMinRanks\":" + num(i % 10);
            return r;
          }));
  // A third of the feats touched again, in ten module files.
  for (int m = 0; m < 10; ++m) {
    std::string text = "{\"entries\":{\n";
    bool first = true;
    for (int i = m; i < feats; i += 30) {
      if (!first) text += ",\n";
      first = false;
      text += "\"feat:r" + num(i) + "\":{\"LABEL\":\"M" + num(i) + "\"}";
    }
    put(data + "feat/modules/m" + num(m) + ".json", text + "}}\n");
  }
  put(data + "masterfeats/base.json",
      bench::baseRowsFile("\"LABEL\",\"STRREF\",\"DESCRIPTION\"", "masterfeats", masters,
                          [](int i) { return ",\"STRREF\":\"Master " + num(i) + "\""; }));
  put(data + "spells/base.json", bench::baseRowsFile("\"Label\",\"Name\",\"SpellDesc\"", "spells", spells,
                                          [](int i) { return tlk("Spell " + num(i)); }));
  put(data + "skills/base.json", bench::baseRowsFile("\"Label\",\"Name\",\"Description\"", "skills", skills,
                                          [](int i) { return tlk("Skill " + num(i)); }));
  put(data + "baseitems/base.json", bench::baseRowsFile("\"label\",\"Name\",\"Description\"", "baseitems", items,
                                             [](int i) { return tlk("Item " + num(i)); }));
  put(data + "classes/core/base.json",
      bench::baseRowsFile(
          "\"Label\",\"Name\",\"Description\",\"PlayerClass\",\"FeatsTable\"", "classes", classes, [](int i) {
            return tlk("Class " + num(i)) + ",\"PlayerClass\":1,\"FeatsTable\":\"cls_feat_c" + num(i) + "\"";
          }));
  for (int c = 0; c < classes; ++c) {
    std::string text = "{\"output\":\"cls_feat_c" + num(c) + ".2da\",\"rows\":[\n";
    for (int i = 0; i < tableRows; ++i) {
      if (i) text += ",\n";
      const int f = (c * 37 + i * 11) % feats;
      text += i % 2 ? "{\"FeatIndex\":" + num(f) + "}" : "{\"FeatIndex\":\"feat:r" + num(f) + "\"}";
    }
    put(data + "classes/feats/cls_feat_c" + num(c) + ".json", text + "]}\n");
  }
  put(data + "racialtypes/registry/base.json",
      bench::baseRowsFile("\"Label\",\"Name\",\"Description\",\"PlayerRace\",\"FeatsTable\"", "racialtypes", 10,
               [](int i) { return ",\"Name\":\"Race " + num(i) + "\",\"Description\":\"d\",\"PlayerRace\":1"; }));
  for (int r = 0; r < races; ++r) {
    std::string text = "{\"key\":\"racialtypes:x" + num(r) + "\",\"core\":{\"Label\":\"X" + num(r) +
                       "\",\"Name\":\"Extra " + num(r) + "\",\"Description\":\"d\",\"PlayerRace\":1},"
                       "\"feat_output\":\"race_feat_x" + num(r) + ".2da\",\"feats\":[";
    for (int i = 0; i < 10; ++i) {
      if (i) text += ",";
      text += "{\"FeatLabel\":\"F\",\"FeatIndex\":" + num((r * 13 + i) % feats) + "}";
    }
    put(data + "racialtypes/registry/races/x" + num(r) + ".json", text + "]}\n");
  }
}

// One pass over every row; returns a checksum so nothing is optimised away.
size_t pass(const topdata::wikiContext& ctx) {
  size_t sum = 0;
  for (const auto& [key, row] : ctx.rowsByKey) {
    const std::string dataset = key.substr(0, key.find(':'));
    const std::string name = ctx.resolveRowName(dataset, row);
    sum += name.size() + ctx.resolveRowDescription(dataset, row).size();
    sum += ctx.publicWikiTargetForKey(key, "").size();
    sum += topdata::wikiPageOutputRelPath(topdata::wikiPageIDForKey(key), name).size();
  }
  for (const auto& [key, row] : ctx.featRows) sum += ctx.renderFeatPrerequisites(*row).size();
  for (const auto& [key, row] : ctx.raceRows) sum += ctx.renderRaceFeatList(*row).size();
  return sum;
}

struct run {
  double load = 0, pass = 0, floor = 0;
  size_t rows = 0, implemented = 0;
};

run measureOnce(const std::string& root) {
  run out;
  auto t0 = Clock::now();
  auto ctx = topdata::loadWikiContext(root + "/data", root);
  out.load = since(t0);
  if (!ctx) {
    std::fprintf(stderr, "load: %s\n", ctx.error().text().c_str());
    std::exit(1);
  }
  out.rows = ctx->rowsByKey.size();
  out.implemented = ctx->implementedFeats.size();
  t0 = Clock::now();
  volatile size_t sum = pass(*ctx);
  (void)sum;
  out.pass = since(t0);

  // The floor: every JSON file of the tree parsed once.
  t0 = Clock::now();
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    auto doc = topdata::loadJSONObject(e.path().string());
    if (!doc) std::exit(1);
  }
  out.floor = since(t0);
  return out;
}

// Best of interleaved rounds of load, pass and floor: the first load in the
// process pays for heap pages that every later run, the floor's too, finds
// already mapped.
run measure(const std::string& root) {
  run best = measureOnce(root);
  for (int round = 1; round < 3; ++round) {
    const run r = measureOnce(root);
    best.load = std::min(best.load, r.load);
    best.pass = std::min(best.pass, r.pass);
    best.floor = std::min(best.floor, r.floor);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) { generate(argv[1], std::atoi(argv[2])); return 0; }
  const std::string base = bench::benchDir() + "/kc-bench-wiki-context";
  generate(base + "/full", 1);
  generate(base + "/half", 2);
  const run full = measure(base + "/full");
  const run half = measure(base + "/half");
  std::printf("tree   rows    implemented  load ms  pass ms  floor ms  load/floor  pass/floor\n");
  for (const auto& [label, r] : {std::pair{"full", full}, std::pair{"half", half}}) {
    std::printf("%-6s %-7zu %-12zu %8.1f %8.1f %9.1f %10.2f %11.2f\n", label, r.rows, r.implemented, r.load, r.pass,
                r.floor, r.load / r.floor, r.pass / r.floor);
  }
  std::printf("full/half: load %.2f, pass %.2f\n", full.load / half.load, full.pass / half.pass);
  bench::goalLine("wiki context load, full tree", full.load / 1000, "s", full.floor / 1000, "loadJSONObject of every file",
                  "<= 5 x");
  std::filesystem::remove_all(base);
  return 0;
}
