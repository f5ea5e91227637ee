// Class feat table expansion over generated key maps, at scale s:
//
//   2,500·s feats in groups of 50 per masterfeat (MASTERFEAT as a number, a
//   text or a reference object, a tenth of the objects in another spelling),
//   chains of successors, REQSKILL on the skill focus children, every
//   seventh feat restricted to one class (ALLCLASSESCANUSE "0");
//   15,000·s keys in keyToID: the rows' keys, keys of other datasets and
//   migration-snapshot keys that share the feats' ids;
//   30·s class feat tables of 300 rows (10 masterfeat rows, two of them
//   filtered to class skills, 10 successor heads, 280 feats with a tenth
//   written in another case or underscore form), one class-skill table per
//   class and 10 race feat tables.
//
// It times, best of five, the index building plus the expansion of every
// table (with the racial rules and each class's skill index), and beside it
// the floor: deepCopyValue of every output row.
//
//   ninja bench_topdata_class_feats && ./bench/bench_topdata_class_feats
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "bench_files.hpp"
#include "topdata/generation/internal/class_feat_rules.hpp"
#include "topdata/collect/internal/registry_datasets.hpp"
#include "goal.hpp"

namespace {

using namespace kilncraft;
using namespace kilncraft::topdata;

constexpr int kFeatsPerMasterfeat = 50;
constexpr int kSkills = 40;

// A small deterministic generator.
struct lcg {
  uint64_t state = 42;
  int operator()(int n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  }
};

Value ref(std::string key) { return Value(Value::Object{{"id", std::move(key)}}); }

std::string featKey(int i) { return base::Sprintf("feat:f%05d", i); }
// The same feat in another case and underscore form.
std::string featAlias(int i) { return base::Sprintf("feat:F_%05d", i); }
std::string masterfeatKey(int m) {
  if (m == 0) return "masterfeats:skill_focus";
  if (m == 1) return "masterfeats:greater_skill_focus";
  return base::Sprintf("masterfeats:mf%04d", m);
}
std::string classKey(int c) { return base::Sprintf("classes:c%03d", c); }

struct world {
  std::deque<Value::Object> rows;
  lockData keyToID;
  keyRowMap keyToRow;
  std::map<std::string, resolvedTable> tablesByKey;
  std::deque<std::vector<Value::Object>> skillRows;  // what tablesByKey's rows view
  std::vector<nativeCollectedDataset> raceTables;
  std::vector<std::pair<std::string, std::vector<Value::Object>>> classTables;

  void add(const std::string& key, int64_t id, Value::Object row) {
    row.insert_or_assign("key", key);
    row.insert_or_assign("id", id);
    rows.push_back(std::move(row));
    keyToID[key] = id;
    keyToRow[key] = &rows.back();
  }
};

world makeWorld(int s) {
  world w;
  lcg rnd;
  const int feats = 2500 * s;
  const int masterfeats = feats / kFeatsPerMasterfeat;
  const int classes = 30 * s;
  for (int m = 0; m < masterfeats; ++m) w.add(masterfeatKey(m), m, {{"LABEL", base::Sprintf("MF%d", m)}});
  for (int k = 0; k < kSkills; ++k) w.add(base::Sprintf("skills:sk%02d", k), k, {{"Label", base::Sprintf("Sk%d", k)}});
  for (int c = 0; c < classes; ++c) w.add(classKey(c), c, {{"Label", base::Sprintf("C%d", c)}});
  for (int i = 0; i < feats; ++i) {
    const int m = i / kFeatsPerMasterfeat;
    Value::Object row{{"LABEL", base::Sprintf("Feat%d", i)}};
    switch (i % 3) {
      case 0: row.emplace("MASTERFEAT", static_cast<double>(m)); break;
      case 1: row.emplace("MASTERFEAT", std::to_string(m)); break;
      default:
        row.emplace("MASTERFEAT",
                    ref(i % 30 == 2 ? base::Sprintf("masterfeats:MF_%04d", m) : masterfeatKey(m)));
    }
    if (m < 2) {
      row.emplace("REQSKILL", i % 2 == 0 ? ref(base::Sprintf("skills:sk%02d", i % kSkills)) : Value(std::to_string(i % kSkills)));
    }
    if (i % 7 == 3) {
      row.emplace("ALLCLASSESCANUSE", "0");
      row.emplace("MinLevelClass", ref(classKey(i % classes)));
    }
    // Chains of four: a number, a key text and a reference object.
    if (i % 4 != 3 && i + 1 < feats) {
      switch (i % 4) {
        case 0: row.emplace("SUCCESSOR", static_cast<double>(i + 1)); break;
        case 1: row.emplace("SUCCESSOR", featKey(i + 1)); break;
        default: row.emplace("SUCCESSOR", ref(featKey(i + 1)));
      }
    }
    w.add(featKey(i), i, std::move(row));
  }
  // Snapshot keys sharing the feats' ids, then keys of other datasets.
  for (int i = 0; i < feats && static_cast<int>(w.keyToID.size()) < 15000 * s; i += 2) {
    w.keyToID[base::Sprintf("feat:a_old%05d", i)] = i;
  }
  for (int i = 0; static_cast<int>(w.keyToID.size()) < 15000 * s; ++i) {
    w.keyToID[base::Sprintf("spells:sp%06d", i)] = i;
  }

  for (int c = 0; c < classes; ++c) {
    std::vector<Value::Object>& skills = w.skillRows.emplace_back();
    for (int k = 0; k < kSkills; ++k) {
      skills.push_back({{"SkillIndex", ref(base::Sprintf("skills:sk%02d", k))},
                        {"ClassSkill", rnd(3) == 0 ? "1" : "0"}});
    }
    w.tablesByKey[base::Sprintf("classes/skills:c%03d", c)].Rows = skills;
    std::vector<Value::Object> table;
    auto row = [&](Value index) {
      table.push_back({{"FeatIndex", std::move(index)}, {"FeatLabel", "****"}, {"List", "0"},
                       {"GrantedOnLevel", "1"}, {"OnMenu", "0"}});
    };
    for (int r = 0; r < 10; ++r) {
      const int m = r < 2 ? r : 2 + rnd(masterfeats - 2);
      Value::Object index{{"id", masterfeatKey(m)}};
      if (r < 2) index.emplace("filter", "classskills");
      row(Value(std::move(index)));
    }
    for (int r = 0; r < 10; ++r) {
      row(Value(Value::Object{{"id", featKey(rnd(feats / 4) * 4)}, {"filter", "successors"}}));
    }
    for (int r = 0; r < 280; ++r) {
      const int i = rnd(feats);
      row(ref(r % 10 == 0 ? featAlias(i) : featKey(i)));
    }
    w.classTables.emplace_back(base::Sprintf("classes/feats/c%03d", c), std::move(table));
  }
  for (int t = 0; t < 10; ++t) {
    nativeCollectedDataset& d = w.raceTables.emplace_back();
    d.Dataset.OutputName = base::Sprintf("race_feat_r%02d.2da", t);
    for (int r = 0; r < 20; ++r) d.Rows.push_back({{"FeatIndex", ref(featKey(rnd(feats)))}, {"UsableFeat", 1.0}});
  }
  return w;
}

struct timing {
  double expansion, floor;
  size_t rows;
};

timing measure(int s) {
  const world w = makeWorld(s);
  const project::TopDataClassFeatInjectionConfig injections;
  std::vector<std::vector<Value::Object>> out(w.classTables.size());
  bool failed = false;
  const double expansion = bench::bestOf(5, [&] {
    const classFeatIndexes ix(w.keyToID, w.keyToRow);
    const auto racial = racialUsableFeatRules(w.raceTables);
    for (size_t t = 0; t < w.classTables.size(); ++t) {
      const std::string& name = w.classTables[t].first;
      const std::string cls = "classes:" + name.substr(name.rfind('/') + 1);
      auto rows = expandClassesFeatRows(w.classTables[t].second, ix, buildClassSkillsIndex(w.tablesByKey, cls), true,
                                        cls, injections, racial);
      if (!rows) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), rows.error().text().c_str());
        failed = true;
        return;
      }
      out[t] = std::move(*rows);
    }
  });
  if (failed) std::exit(1);
  size_t rows = 0;
  for (const auto& t : out) rows += t.size();
  std::vector<Value> copies;
  copies.reserve(rows);
  const double floor = bench::bestOf(5, [&] {
    copies.clear();
    for (const auto& t : out) {
      for (const Value::Object& row : t) copies.push_back(deepCopyValue(Value(row)));
    }
  });
  return {expansion, floor, rows};
}

}  // namespace

int main() {
  const timing one = measure(1);
  const timing two = measure(2);
  for (auto [s, t] : {std::pair{1, one}, std::pair{2, two}}) {
    std::printf("s=%d  %5d feats %3d tables %6d keys -> %7zu rows: expansion %.3fs  deepCopyValue floor %.3fs  ratio %.2fx\n",
                s, 2500 * s, 30 * s, 15000 * s, t.rows, t.expansion, t.floor, t.expansion / t.floor);
  }
  std::printf("s=2 / s=1: %.2fx (goals: s=2 under 0.5s, within 3x of the floor, at most 2.3x of s=1)\n",
              two.expansion / one.expansion);
  kilncraft::bench::goalLine("class feat expansion, s=2", two.expansion, "s", "< 0.5 s");
  kilncraft::bench::goalLine("class feat expansion, s=2, beside its floor", two.expansion, "s", two.floor, "deepCopyValue", "<= 3 x");
  kilncraft::bench::goalLine("class feat expansion, s=2 over s=1", two.expansion, "s", one.expansion, "at s=1", "<= 2.3 x");
  return 0;
}
