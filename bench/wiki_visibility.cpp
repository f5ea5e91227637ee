// The wiki visibility index and canReferenceWikiKey, in one run:
//   ninja bench_wiki_visibility && ./bench/bench_wiki_visibility
// A generated context of 10,000 and then 20,000 feats in 100 masterfeat
// groups and 200 classes with 50-row class feat tables; the policy governs
// the classes (no rules) and the feats: an eligibility condition, an
// include by a masterfeat-expanding reference set over the class feat
// tables beside an include condition, and an exclude condition.
// Figures (best of five runs):
//   - baseline: evalWikiVisibilityPredicate of the three conditions once
//     over every feat;
//   - the index (seeding, the reference sets, and the two passes such a
//     policy needs), its ratio to the baseline (goal: at most 5) and the
//     20,000/10,000 time ratio (goal: at most 2.3);
//   - 1,000,000 canReferenceWikiKey calls beside as many lookups of the same
//     keys in a plain std::unordered_map<std::string, bool> (goal: at most 3).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.hpp"
#include "bench_files.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/visibility.hpp"
#include "goal.hpp"

namespace {

namespace topdata = kilncraft::topdata;
namespace base = kilncraft::base;
using topdata::Value;

constexpr int kClasses = 200;
constexpr int kTableRows = 50;
constexpr int kGroups = 100;

constexpr const char* kEligibility = "present(DESCRIPTION) && Label != \"****\"";
constexpr const char* kIncludeWhen = "ALLCLASSESCANUSE == 1";
constexpr const char* kExcludeWhen = "{{ Label == \"DEL\" }}";

// The best of five runs.
template <class F>
double best(const F& pass) {
  return kilncraft::bench::bestOf(5, pass);
}

topdata::wikiVisibilityDefinitions policy() {
  topdata::wikiVisibilityDefinitions defs;
  auto& set = defs.ReferenceSets["class_feats"];
  set.TargetDataset = "feat";
  set.Sources.push_back({.Dataset = "classes",
                         .TableField = "FeatsTable",
                         .TableKind = "class_feats",
                         .RowRefField = "FeatIndex",
                         .ExpandMasterfeat = true});
  defs.Datasets["classes"];
  auto& feat = defs.Datasets["feat"];
  feat.Eligibility.When = kEligibility;
  feat.Include.push_back({.When = "", .ReferenceSet = "class_feats"});
  feat.Include.push_back({.When = kIncludeWhen, .ReferenceSet = ""});
  feat.Exclude.push_back({.When = kExcludeWhen, .ReferenceSet = ""});
  return defs;
}

// A context of `feats` feats, the masterfeats and the classes with tables.
std::unique_ptr<topdata::wikiContext> makeContext(int feats) {
  auto ctx = std::make_unique<topdata::wikiContext>();
  std::vector<Value::Object> rows;
  rows.reserve(static_cast<size_t>(feats + kGroups + kClasses));
  for (int i = 0; i < feats; ++i) {
    Value::Object row;
    row["FEAT"] = Value("Feat " + std::to_string(i));
    if (i % 10 != 0) row["DESCRIPTION"] = Value("Does thing " + std::to_string(i) + ".");
    row["Label"] = Value(i % 97 == 0 ? std::string("DEL") : "FEAT_" + std::to_string(i));
    row["ALLCLASSESCANUSE"] = Value(static_cast<double>(i % 7 == 0 ? 1 : 0));
    if (i % 5 == 0) row["MASTERFEAT"] = Value(static_cast<double>(i / 5 % kGroups));
    rows.push_back(std::move(row));
  }
  for (int g = 0; g < kGroups; ++g) {
    rows.push_back(Value::Object{{"STRREF", Value("Group " + std::to_string(g))}});
  }
  for (int c = 0; c < kClasses; ++c) {
    rows.push_back(Value::Object{{"Name", Value("Class " + std::to_string(c))},
                                 {"Description", Value("A class.")},
                                 {"FeatsTable", Value(base::Sprintf("cls_feat_%d", c))}});
  }
  ctx->rowStorage.push_back(std::move(rows));
  const std::vector<Value::Object>& stored = ctx->rowStorage.back();
  for (int i = 0; i < feats; ++i) {
    const std::string key = "feat:f" + std::to_string(i);
    ctx->featRows[key] = &stored[static_cast<size_t>(i)];
    ctx->rowsByKey[key] = &stored[static_cast<size_t>(i)];
    ctx->featIDToKey[i] = key;
  }
  for (int g = 0; g < kGroups; ++g) {
    const std::string key = "masterfeats:m" + std::to_string(g);
    ctx->masterfeatRows[key] = &stored[static_cast<size_t>(feats + g)];
    ctx->masterfeatIDToKey[g] = key;
  }
  for (int c = 0; c < kClasses; ++c) {
    const std::string key = "classes:c" + std::to_string(c);
    ctx->classRows[key] = &stored[static_cast<size_t>(feats + kGroups + c)];
    ctx->rowsByKey[key] = ctx->classRows[key];
    auto table = std::make_shared<topdata::wikiTable>();
    table->OutputStem = base::Sprintf("cls_feat_%d", c);
    for (int r = 0; r < kTableRows; ++r) {
      const int n = (c * 131 + r * 17) % feats;
      // One row in ten names a masterfeat group.
      table->Rows.push_back(Value::Object{
          {"FeatIndex", r % 10 == 0 ? Value("masterfeats:m" + std::to_string((c + r) % kGroups))
                                    : Value(static_cast<double>(n))},
          {"List", Value(static_cast<double>(r % 3))}});
    }
    ctx->classFeatTables[table->OutputStem] = table;
  }
  return ctx;
}

struct Figures {
  double baseline = 0;
  double index = 0;
  size_t visible = 0;
};

Figures measure(int feats) {
  auto ctx = makeContext(feats);
  const auto defs = std::make_shared<const topdata::wikiVisibilityDefinitions>(policy());
  ctx->visibilityPolicy = defs;
  Figures f;
  size_t truthy = 0;
  f.baseline = best([&] {
    for (const auto& [key, row] : ctx->featRows) {
      for (const char* cond : {kEligibility, kIncludeWhen, kExcludeWhen}) {
        auto v = topdata::evalWikiVisibilityPredicate(*ctx, cond, row);
        if (v && *v) ++truthy;
      }
    }
  });
  f.index = best([&] {
    auto index = topdata::buildWikiVisibilityIndex(*ctx, *defs);
    if (!index) {
      std::fprintf(stderr, "index: %s\n", index.error().text().c_str());
      std::exit(1);
    }
    f.visible = static_cast<size_t>(std::count_if(index->begin(), index->end(), [](const auto& e) { return e.second; }));
  });
  (void)truthy;
  return f;
}

}  // namespace

int main() {
  const Figures small = measure(10000);
  const Figures large = measure(20000);
  for (const auto& [n, f] : {std::pair{10000, small}, std::pair{20000, large}}) {
    std::printf("%d feats: baseline (3 conditions x feats) %.1f ms; index %.1f ms (%.2fx baseline, goal <= 5); %zu visible\n",
                n, f.baseline * 1e3, f.index * 1e3, f.index / f.baseline, f.visible);
    kilncraft::bench::goalLine(base::Sprintf("wiki visibility index, %d feats", n), f.index * 1e3, "ms", f.baseline * 1e3,
                                "3 conditions per feat", "<= 5 x");
  }
  std::printf("index 20,000/10,000 time ratio %.2f (goal <= 2.3)\n", large.index / small.index);
  kilncraft::bench::goalLine("wiki visibility index, 20,000 over 10,000", large.index * 1e3, "ms", small.index * 1e3, "at 10,000",
                              "<= 2.3 x");

  // canReferenceWikiKey beside a plain hash map of the same keys.
  auto ctx = makeContext(20000);
  const auto defs = std::make_shared<const topdata::wikiVisibilityDefinitions>(policy());
  ctx->visibilityPolicy = defs;
  auto index = topdata::buildWikiVisibilityIndex(*ctx, *defs);
  if (!index) return 1;
  std::unordered_map<std::string, bool> plain(index->begin(), index->end());
  ctx->visibleWikiKeys = std::make_shared<const topdata::wikiVisibilityIndex>(std::move(*index));
  std::vector<std::string> keys;
  for (const auto& [k, v] : plain) keys.push_back(k);
  keys.push_back("skills:ungoverned");
  keys.push_back("feat:removed");
  keys.push_back("masterfeats:m1");
  std::sort(keys.begin(), keys.end());
  constexpr size_t kCalls = 1000000;
  size_t yes = 0;
  const double calls = best([&] {
    yes = 0;
    for (size_t i = 0; i < kCalls; ++i) yes += ctx->canReferenceWikiKey(keys[i * 7919 % keys.size()]) ? 1 : 0;
  });
  size_t found = 0;
  const double lookups = best([&] {
    found = 0;
    for (size_t i = 0; i < kCalls; ++i) {
      auto it = plain.find(keys[i * 7919 % keys.size()]);
      found += it != plain.end() && it->second ? 1 : 0;
    }
  });
  std::printf("1,000,000 canReferenceWikiKey %.1f ms; plain unordered_map lookups %.1f ms (%.2fx, goal <= 3)\n",
              calls * 1e3, lookups * 1e3, calls / lookups);
  kilncraft::bench::goalLine("canReferenceWikiKey, 1,000,000 calls", calls * 1e3, "ms", lookups * 1e3, "unordered_map lookups",
                              "<= 3 x");
  std::printf("(linkable %zu of %zu calls; %zu visible lookups)\n", yes, kCalls, found);
  return 0;
}
