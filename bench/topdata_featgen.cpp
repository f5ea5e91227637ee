// The collection of the feat dataset with generated feat families, over a
// generated tree, beside the floor of reading every JSON file once:
//
//   40 skills and 40 family expansion files over them (every fourth family
//   with legacy family keys, every fifth with an automatic prerequisite on
//   the family before it): 1,600 generated feats; a 2,000-row feat base; a
//   10,000-key feat lock holding the base keys, the generated keys (a quarter
//   of them in their legacy family's spelling) and keys no row carries; a
//   5,000-key migration snapshot; a 10,000-entry TLK state holding the
//   generated names and descriptions.
//
// The doubled tree doubles every count; its families take their children
// from one of two groups of 40 skills, so the generated feats double too.
// It times, best of five: the generation context alone, the generated
// modules (context, the skills collection and the module rows), and the
// whole collectNativeDataset of "feat" (which also reads the authored files,
// applies the modules and prunes the lock); then one loadJSONObject of every
// JSON file of the tree.
// Goals: the tree's collection under 0.5 s; the doubled tree's at most 2.3x.
//
//   ninja bench_topdata_featgen && ./bench/bench_topdata_featgen
// Files go to $KC_BENCH_DIR (default /dev/shm when present, else /tmp).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "bench_files.hpp"
#include "goal.hpp"
#include "base/format.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/internal/feat_context.hpp"
#include "topdata/core/value.hpp"

namespace {

using namespace kilncraft;
using namespace kilncraft::topdata;

using bench::benchDir;
using bench::put;

std::string num(int n) { return base::Sprintf("%03d", n); }
std::string skillKey(int s) { return "skills:s" + num(s); }
std::string family(int f) { return "fam" + num(f); }
std::string legacyFamily(int f) { return "old_fam" + num(f); }

struct sizes {
  int skills, families, groups, baseRows, lockKeys, snapshotKeys, tlkEntries;
};

// Writes the topdata source `src` (its data directory, snapshot and TLK
// state). Returns the number of generated feats.
int generate(const std::string& src, const sizes& z) {
  const std::string data = src + "/data";
  std::string skills = R"({"columns":["Label")";
  for (int g = 0; g < z.groups; ++g) skills += ",\"Group" + std::to_string(g) + "\"";
  skills += R"(],"rows":[)";
  for (int s = 0; s < z.skills; ++s) {
    if (s > 0) skills += ",";
    skills += R"({"key":")" + skillKey(s) + R"(","Label":"SkillNumber)" + num(s) + R"(","Group)" +
              std::to_string(s / 40) + R"(":"1"})";
  }
  put(data + "/skills/base.json", skills + "]}");

  std::string base = R"({"columns":["LABEL","FEAT","DESCRIPTION","ICON","MASTERFEAT","Constant","PREREQFEAT1"],"rows":[)";
  for (int i = 0; i < z.baseRows; ++i) {
    if (i > 0) base += ",";
    base += base::Sprintf(R"({"key":"feat:base%05d","LABEL":"Base%d","Constant":"FEAT_BASE_%d"})", i, i, i);
  }
  put(data + "/feat/base.json", base + "]}");

  for (int f = 0; f < z.families; ++f) {
    std::string file = base::Sprintf(
        R"({"family":"Family %d","family_key":"%s","template":"masterfeats:m%s",)"
        R"("child_source":{"dataset":"skills","column":"Group%d"},"name_prefix":"Family %d",)"
        R"("label_prefix":"FEAT_FAM%s","constant_prefix":"FEAT_FAM%s","template_fields":["ICON"])",
        f, family(f), num(f), f % z.groups, f, num(f), num(f));
    if (f % 4 == 0) file += R"(,"legacy_family_keys":[")" + legacyFamily(f) + "\"]";
    if (f % 5 == 1) file += R"(,"auto_prereq_fields":{"PREREQFEAT1":")" + family(f - 1) + "\"}";
    put(data + "/feat/generated/" + family(f) + ".json", file + "}");
  }

  // The lock: base keys, generated keys, then keys no row carries.
  std::string lock = "{";
  int keys = 0, id = 0, generated = 0;
  auto add = [&](const std::string& key, int at) {
    lock += (keys++ > 0 ? ",\n\"" : "\n\"") + key + "\":" + std::to_string(at);
  };
  for (; id < z.baseRows; ++id) add(base::Sprintf("feat:base%05d", id), id);
  std::vector<std::string> tlk;
  for (int f = 0; f < z.families; ++f) {
    const int group = f % z.groups;
    for (int s = group * 40; s < std::min(z.skills, group * 40 + 40); ++s) {
      const std::string child = "s" + num(s);
      add("feat:" + (f % 4 == 0 ? legacyFamily(f) : family(f)) + "_" + child, id++);
      tlk.push_back("feat:" + family(f) + "_" + child + ".name");
      tlk.push_back("feat:" + family(f) + "_" + child + ".description");
      ++generated;
    }
  }
  for (int i = 0; keys < z.lockKeys; ++i) add(base::Sprintf("feat:gone%05d", i), id++);
  put(data + "/feat/lock.json", lock + "\n}\n");

  std::string snapshot = "{";
  for (int i = 0; i < z.snapshotKeys; ++i) {
    snapshot += base::Sprintf("%s\"feat:snap%05d\":%d", i > 0 ? ",\n" : "\n", i, 100000 + i);
  }
  put(src + "/migration_snapshot/data/feat/lock.json", snapshot + "\n}\n");

  for (int i = 0; static_cast<int>(tlk.size()) < z.tlkEntries; ++i) tlk.push_back(base::Sprintf("spells:t%05d.name", i));
  std::sort(tlk.begin(), tlk.end());
  std::string state = R"({"version":1,"language":"en","entries":{)";
  for (size_t i = 0; i < tlk.size(); ++i) {
    state += base::Sprintf("%s\"%s\":{\"id\":%d}", i > 0 ? ",\n" : "\n", tlk[i], i);
  }
  put(src + "/.tlk_state.json", state + "\n}}\n");
  return generated;
}

template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
}

struct timing {
  double context, modules, collection, floor;
  size_t rows;
};

timing measure(const std::string& src, const sizes& z) {
  const int generated = generate(src, z);
  auto datasets = discoverNativeDatasets(src + "/data");
  must(datasets, "discover");
  const nativeDataset* feat = nullptr;
  for (const auto& d : *datasets) {
    if (d.Name == "feat") feat = &d;
  }
  auto lock = loadLockfile(feat->LockPath);
  must(lock, "lock");

  timing t{};
  t.context = bench::bestOf(5, [&] { must(newFeatGeneratedContext(*lock, *feat), "context"); });
  t.modules = bench::bestOf(5, [&] { must(collectGeneratedModules(*lock, *feat), "modules"); });
  t.collection = bench::bestOf(5, [&] {
    auto c = collectNativeDataset(*feat);
    must(c, "collect");
    t.rows = c->Rows.size();
  });
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path().string());
  }
  t.floor = bench::bestOf(5, [&] {
    for (const std::string& f : files) must(loadJSONObject(f), "load");
  });
  std::printf("%-8s %5d generated feats, %6zu rows, %4zu JSON files\n", z.skills == 40 ? "tree" : "doubled",
              generated, t.rows, files.size());
  std::printf("  context %.3fs  module building %.3fs  module application and the rest %.3fs\n", t.context,
              t.modules - t.context, t.collection - t.modules);
  std::printf("  collectNativeDataset(feat) %.3fs  loadJSONObject floor %.3fs  ratio %.1fx\n", t.collection, t.floor,
              t.collection / t.floor);
  return t;
}

}  // namespace

int main() {
  const std::string root = benchDir() + "/kc-bench-featgen";
  std::filesystem::remove_all(root);
  const timing one = measure(root + "/one/topdata", {40, 40, 1, 2000, 10000, 5000, 10000});
  const timing two = measure(root + "/two/topdata", {80, 80, 2, 4000, 20000, 10000, 20000});
  std::printf("doubled / tree: %.2fx (goal: tree under 0.5s, doubled at most 2.3x)\n", two.collection / one.collection);
  bench::goalLine("feat collection with generated families", one.collection, "s", "< 0.5 s");
  bench::goalLine("feat collection with generated families, doubled over tree", two.collection, "s", one.collection,
                  "at the tree", "<= 2.3 x");
  std::filesystem::remove_all(root);
  return 0;
}
