// The wiki visibility policy: the definitions file, its conditions and the
// visibility index. The lookups that links and the expression helpers make
// in what this builds are in visibility_lookup.cpp, so that evaluating a
// condition here never leads back into this file.
#include "topdata/wiki/internal/visibility.hpp"

#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_links.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace {

// The order in which governed datasets are evaluated.
constexpr std::array<std::string_view, 6> kGovernedOrder{"classes", "racialtypes", "skills",
                                                         "spells",  "baseitems",   "feat"};

// Must accept the same kinds that wikiVisibilityTables maps. A kind accepted here but unmapped
// there would give no tables, and collectWikiVisibilityReferenceSets would skip its source without
// an error.
bool isReferenceTableKind(std::string_view kind) {
  return kind == "race_feats" || kind == "class_feats" || kind == "class_bonus_feats";
}

// Visibility conditions belong to no table, so they all share this one empty context. Being a
// function-local static, it stays valid for every caller that keeps the reference.
const wikiTableContext& emptyTableContext() {
  static const wikiTableContext kEmpty;
  return kEmpty;
}

// Needs the fully decoded definitions, since rules are checked against the reference sets they
// name. Include rules are checked before exclude rules, and the first problem found is the one
// returned.
base::Status validateDatasetPolicy(const std::string& path, const wikiVisibilityDefinitions& defs,
                                   const std::string& name, const wikiVisibilityDataset& policy) {
  const auto fail = [&](std::string_view what) {
    return base::Fail(base::Sprintf("wiki visibility definitions %s: dataset %s %s", path, name, what));
  };
  if (!isWikiVisibilityDataset(name)) {
    return base::Fail(base::Sprintf("wiki visibility definitions %s: unknown dataset %q", path, name));
  }
  if (!base::IsBlank(policy.Eligibility.When)) {
    if (auto st = validateWikiVisibilityExpression(policy.Eligibility.When); !st) {
      return base::Fail(
          base::Errorf("wiki visibility definitions %s: dataset %s eligibility: %w", path, name, st.error()));
    }
  }
  for (const auto* rules : {&policy.Include, &policy.Exclude}) {
    for (const wikiVisibilityRule& rule : *rules) {
      // A rule with neither part could match no row, so it is refused here instead of sitting in
      // the policy without effect.
      if (base::IsBlank(rule.When) && base::IsBlank(rule.ReferenceSet)) return fail("rule requires when or reference_set");
      if (!base::IsBlank(rule.When)) {
        if (auto st = validateWikiVisibilityExpression(rule.When); !st) {
          return base::Fail(
              base::Errorf("wiki visibility definitions %s: dataset %s rule: %w", path, name, st.error()));
        }
      }
      // Trimmed here because validation runs inside parseWikiVisibilityDefinitions, before
      // loadWikiVisibilityDefinitions normalizes the stored names.
      const std::string_view set = base::TrimSpace(rule.ReferenceSet);
      if (set.empty()) continue;
      auto it = defs.ReferenceSets.find(std::string(set));
      if (it == defs.ReferenceSets.end()) return fail(base::Sprintf("references unknown reference_set %q", set));
      // The keys of a set are resolved against its target dataset, so a set targeting feat has
      // nothing to say about the rows of skills.
      if (it->second.TargetDataset != name) {
        return fail(base::Sprintf("cannot use reference_set %q targeting %s", set, it->second.TargetDataset));
      }
    }
  }
  return {};
}

// Rejects what collectWikiVisibilityReferenceSets would pass over quietly: a dataset without rows,
// a table kind without tables, or a source list that leaves the set empty.
base::Status validateReferenceSet(const std::string& path, const std::string& name,
                                  const wikiVisibilityReferenceSet& set) {
  const auto fail = [&](std::string_view what) {
    return base::Fail(base::Sprintf("wiki visibility definitions %s: reference_set %s %s", path, name, what));
  };
  if (!isWikiVisibilityDataset(set.TargetDataset)) {
    return fail(base::Sprintf("has unknown target_dataset %q", set.TargetDataset));
  }
  if (set.Sources.empty()) return fail("requires sources");
  for (const wikiVisibilityReferenceSource& source : set.Sources) {
    if (!isWikiVisibilityDataset(source.Dataset)) {
      return fail(base::Sprintf("has unknown source dataset %q", source.Dataset));
    }
    if (base::IsBlank(source.TableField) || base::IsBlank(source.RowRefField)) {
      return fail(base::Sprintf("source %s requires table_field and row_ref_field", source.Dataset));
    }
    if (!isReferenceTableKind(source.TableKind)) {
      return fail(base::Sprintf("source %s has unsupported table_kind %q", source.Dataset, source.TableKind));
    }
  }
  return {};
}

// evaluateWikiVisibility with what the row alone decides already known:
// whether it can render and its generate override.
base::Result<bool> evaluateRow(const wikiContext& ctx, std::string_view dataset, const std::string& key,
                               const Value::Object* row, const wikiVisibilityReferenceSets& sets,
                               const wikiVisibilityDataset& policy, bool renders, std::string_view override) {
  // These two tests come before the override, so a generate override of "1" cannot show a missing
  // row or one that cannot render.
  if (row == nullptr || !renders) return false;
  if (!base::IsBlank(policy.Eligibility.When)) {
    auto ok = evalWikiVisibilityPredicate(ctx, policy.Eligibility.When, row);
    if (!ok) {
      return base::Fail(base::Errorf("evaluate wiki visibility dataset %s eligibility for %s: %w", dataset, key,
                                     ok.error()));
    }
    // An ineligible row is decided here: its rules are not evaluated, and an override of "1" does
    // not bring it back.
    if (!*ok) return false;
  }
  // Every rule is matched, even after one has matched: their errors count.
  const auto anyMatch = [&](const std::vector<wikiVisibilityRule>& rules, std::string_view what) -> base::Result<bool> {
    bool any = false;
    for (const wikiVisibilityRule& rule : rules) {
      auto m = matchWikiVisibilityRule(ctx, rule, key, row, sets);
      if (!m) {
        return base::Fail(
            base::Errorf("evaluate wiki visibility dataset %s %s for %s: %w", dataset, what, key, m.error()));
      }
      any = any || *m;
    }
    return any;
  };
  auto included = anyMatch(policy.Include, "include");
  if (!included) return included;
  auto excluded = anyMatch(policy.Exclude, "exclude");
  if (!excluded) return excluded;
  // The override is read after both rule lists, so a broken rule is still reported for a row whose
  // answer is already fixed.
  if (override == "0") return false;
  if (override == "1") return true;
  // An empty include list admits each eligible row; otherwise one match is enough. Exclusion wins:
  // a row that matches one include rule and one exclude rule gives true && !true, so it is hidden.
  return (policy.Include.empty() || *included) && !*excluded;
}

// Stands in while no sets exist yet. With it, a rule that has only a reference set matches
// nothing: as an include rule it admits no row, as an exclude rule it hides none.
const wikiVisibilityReferenceSets& noReferenceSets() {
  static const wikiVisibilityReferenceSets kNone;
  return kNone;
}

// One governed row as the passes see it.
struct indexEntry {
  // An entry owns only its override text. The key and row point into the context's row maps, the
  // policy into the definitions and visible into the index, so none of these may be rebuilt while
  // entries are in use.
  std::string_view dataset;
  const std::string* key;
  const Value::Object* row;
  const wikiVisibilityDataset* policy;
  // This and the override depend on the row alone, so they are worked out once while seeding and
  // reused by every pass.
  bool renders;
  std::string override;
  bool* visible;  // the row's value in the index
};

// Puts an index into the context for a scope and puts the earlier one back.
class installedIndex {
 public:
  // The exchange swaps in the new index and keeps the old one in a single step, so the destructor
  // has the earlier index to put back.
  installedIndex(wikiContext& ctx, std::shared_ptr<const wikiVisibilityIndex> index)
      : ctx_(ctx), earlier_(std::exchange(ctx.visibleWikiKeys, std::move(index))) {}
  // A copy would put the earlier index back a second time, at the end of its own scope.
  installedIndex(const installedIndex&) = delete;
  installedIndex& operator=(const installedIndex&) = delete;
  // Runs on error returns too, so a failed build leaves the context with the index it had before.
  ~installedIndex() { ctx_.visibleWikiKeys = std::move(earlier_); }

 private:
  wikiContext& ctx_;
  std::shared_ptr<const wikiVisibilityIndex> earlier_;
};

}  // namespace

// ---------------------------------------------------------------- definitions

base::Result<std::shared_ptr<const wikiVisibilityDefinitions>> loadWikiVisibilityDefinitions(
    const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    // A missing file is no error: the null pointer means that the project has no visibility
    // policy. Other read failures are returned.
    if (base::IsNotExist(data.error())) return std::shared_ptr<const wikiVisibilityDefinitions>{};
    return base::Fail(base::Errorf("read wiki visibility definitions %s: %w", path, data.error()));
  }
  auto defs = parseWikiVisibilityDefinitions(*data, path);
  if (!defs) return base::Fail(defs.error());
  // Runs after validation and trims the set names, since matchWikiVisibilityRule looks them up
  // exactly as stored.
  for (auto& [name, policy] : defs->Datasets) {
    for (auto* rules : {&policy.Include, &policy.Exclude}) {
      for (wikiVisibilityRule& rule : *rules) rule = normalizedWikiVisibilityRule(std::move(rule));
    }
  }
  return std::make_shared<const wikiVisibilityDefinitions>(std::move(*defs));
}

// Only the set name needs trimming; wikiExpressionBody trims the condition each time it is
// evaluated.
wikiVisibilityRule normalizedWikiVisibilityRule(wikiVisibilityRule rule) {
  rule.ReferenceSet = std::string(base::TrimSpace(rule.ReferenceSet));
  return rule;
}

// Decodes, then checks the datasets before the reference sets. The returned rules still hold their
// set names as written, so a caller that matches with them must normalize them first, as
// loadWikiVisibilityDefinitions does.
base::Result<wikiVisibilityDefinitions> parseWikiVisibilityDefinitions(std::string_view data, const std::string& path) {
  wikiVisibilityDefinitions defs;
  if (auto st = yamlio::DecodeDocumentIfAny(data, defs, yamlio::Mode::Lenient); !st) {
    return base::Fail(base::Errorf("parse wiki visibility definitions %s: %w", path, st.error()));
  }
  // std::map walks the names in ascending byte order.
  for (const auto& [name, policy] : defs.Datasets) {
    if (auto st = validateDatasetPolicy(path, defs, name, policy); !st) return base::Fail(st.error());
  }
  for (const auto& [name, set] : defs.ReferenceSets) {
    if (auto st = validateReferenceSet(path, name, set); !st) return base::Fail(st.error());
  }
  return defs;
}

// Checks a condition by evaluating it once on an empty row with no wiki context. The value is
// thrown away; only an error counts.
base::Status validateWikiVisibilityExpression(std::string_view condition) {
  static const Value::Object kEmptyRow;
  auto v = evalWikiTableExpression(wikiExpressionBody(condition), &kEmptyRow, nullptr, emptyTableContext(),
                                   /*lenient=*/true);
  if (!v) return base::Fail(v.error());
  return {};
}

// Accepts a condition bare or in template braces: `{{ a == 1 }}` has 12 characters, so the 8 after
// the opening braces are taken and trimmed to `a == 1`. The result is a view into the argument,
// which must outlive it.
std::string_view wikiExpressionBody(std::string_view condition) {
  const std::string_view t = base::TrimSpace(condition);
  if (t.size() >= 4 && t.starts_with("{{") && t.ends_with("}}")) return base::TrimSpace(t.substr(2, t.size() - 4));
  return t;
}

// ---------------------------------------------------------------- evaluation

base::Status loadWikiVisibility(wikiContext& ctx, const std::string& path) {
  // If the definitions fail to load, the context is left as it was. Without a policy file both the
  // policy and the index are cleared, and canReferenceWikiKey then allows every key.
  auto defs = loadWikiVisibilityDefinitions(path);
  if (!defs) return base::Fail(defs.error());
  // Set before the index is built, because canReferenceWikiKey consults the policy and conditions
  // evaluated during the build may ask it.
  ctx.visibilityPolicy = *defs;
  if (!ctx.visibilityPolicy) {
    ctx.visibleWikiKeys.reset();
    return {};
  }
  auto index = buildWikiVisibilityIndex(ctx, *ctx.visibilityPolicy);
  if (!index) {
    // The new policy stays in place without an index, so canReferenceWikiKey refuses non-empty
    // keys of governed datasets.
    ctx.visibleWikiKeys.reset();
    return base::Fail(index.error());
  }
  ctx.visibleWikiKeys = std::make_shared<const wikiVisibilityIndex>(std::move(*index));
  return {};
}

// Works in three steps: seed each row's visibility without reference sets, collect the sets from
// the rows seeded as visible, then re-evaluate all rows until a pass changes nothing. The
// repetition is needed because a condition may depend on the visibility of other rows.
base::Result<wikiVisibilityIndex> buildWikiVisibilityIndex(wikiContext& ctx, const wikiVisibilityDefinitions& defs) {
  auto index = std::make_shared<wikiVisibilityIndex>();
  std::vector<indexEntry> entries;
  // Seeding: the context still holds its earlier index (none in a build).
  for (std::string_view dataset : kGovernedOrder) {
    const wikiVisibilityDataset* policy = defs.policyFor(dataset);
    const wikiRowMap* rows = wikiRowsForDataset(ctx, dataset);
    if (policy == nullptr || rows == nullptr) continue;
    index->reserve(index->size() + rows->size());
    for (const auto& [key, row] : *rows) {  // a std::map: ascending keys
      indexEntry e{dataset, &key, row, policy, ctx.wikiRowCanRender(dataset, row),
                   row != nullptr ? ctx.wikiGenerateOverride(*row) : std::string(), nullptr};
      auto visible = evaluateRow(ctx, dataset, key, row, noReferenceSets(), *policy, e.renders, e.override);
      if (!visible) return base::Fail(visible.error());
      // The pointer is kept while more rows are inserted, so the index type must not move its
      // elements when it grows.
      e.visible = &index->insert_or_assign(key, *visible).first->second;
      entries.push_back(std::move(e));
    }
  }
  // Collected once, from the seeded values. A source row that changes its visibility in a later
  // pass does not change the sets.
  const wikiVisibilityReferenceSets sets = collectWikiVisibilityReferenceSets(ctx, defs, *index);

  // Shares the very object the entries write to, so conditions see each change as soon as it is
  // made.
  installedIndex installed(ctx, index);
  // Each pass is a function of the index it starts from: a pass that
  // returns to an earlier state can never settle. One saved state, renewed
  // after 1, 2, 4, ... passes, finds such a loop within a few of its turns.
  std::vector<bool> saved(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) saved[i] = *entries[i].visible;
  size_t power = 1;
  size_t sinceSaved = 0;
  // If each changing pass settles at least one row for good, n rows need at most n such passes
  // plus a quiet one to confirm: 3 rows, 4 passes.
  const size_t limit = index->size() + 1;
  for (size_t pass = 0; pass < limit; ++pass) {
    bool changed = false;
    for (indexEntry& e : entries) {
      auto visible = evaluateRow(ctx, e.dataset, *e.key, e.row, sets, *e.policy, e.renders, e.override);
      if (!visible) return base::Fail(visible.error());
      if (*visible != *e.visible) {
        *e.visible = *visible;  // later rows of this pass see it at once
        changed = true;
      }
    }
    // A pass without changes is the fixed point. The contents are moved out before the guard's
    // destructor puts the earlier index back.
    if (!changed) return std::move(*index);
    bool repeated = true;
    for (size_t i = 0; i < entries.size() && repeated; ++i) repeated = saved[i] == *entries[i].visible;
    if (repeated) break;
    // The state is saved after passes 1, 3, 7 and so on. If the seed A turns into B and back, pass
    // 1 saves B, pass 2 gives A, and pass 3 gives B again, which equals the saved state and ends
    // the loop.
    if (++sinceSaved == power) {
      for (size_t i = 0; i < entries.size(); ++i) saved[i] = *entries[i].visible;
      power *= 2;
      sinceSaved = 0;
    }
  }
  // Reached both by a detected loop and by running out of passes.
  return base::Fail("wiki visibility index did not converge");
}

// For a single row outside the index build: works out the render check and the override on the
// spot, then decides through the same evaluateRow as the passes.
base::Result<bool> evaluateWikiVisibility(const wikiContext& ctx, std::string_view dataset, const std::string& key,
                                          const Value::Object* row, const wikiVisibilityReferenceSets& sets,
                                          const wikiVisibilityDataset& policy) {
  const bool renders = ctx.wikiRowCanRender(dataset, row);
  const std::string override = row != nullptr ? ctx.wikiGenerateOverride(*row) : std::string();
  return evaluateRow(ctx, dataset, key, row, sets, policy, renders, override);
}

base::Result<bool> evaluateWikiVisibilityWithoutSets(const wikiContext& ctx, std::string_view dataset,
                                                     const std::string& key, const Value::Object* row,
                                                     const wikiVisibilityDataset& policy) {
  return evaluateWikiVisibility(ctx, dataset, key, row, noReferenceSets(), policy);
}

// The condition and the reference set are alternatives: either one is enough. An error in the
// condition is returned even if the set holds the key.
base::Result<bool> matchWikiVisibilityRule(const wikiContext& ctx, const wikiVisibilityRule& rule,
                                           std::string_view key, const Value::Object* row,
                                           const wikiVisibilityReferenceSets& sets) {
  bool matched = false;
  if (!base::IsBlank(rule.When)) {
    auto ok = evalWikiVisibilityPredicate(ctx, rule.When, row);
    if (!ok) return ok;
    matched = *ok;
  }
  if (!rule.ReferenceSet.empty()) {
    // A set name that is not in the collection simply does not match, which is what seeding with
    // noReferenceSets relies on.
    if (auto it = sets.find(rule.ReferenceSet); it != sets.end() && it->second.contains(key)) matched = true;
  }
  return matched;
}

// Evaluates in the same lenient mode as validateWikiVisibilityExpression, but with the real row
// and context, so errors can still appear here after validation has passed.
base::Result<bool> evalWikiVisibilityPredicate(const wikiContext& ctx, std::string_view condition,
                                               const Value::Object* row) {
  auto v = evalWikiTableExpression(wikiExpressionBody(condition), row, &ctx, emptyTableContext(), /*lenient=*/true);
  if (!v) return base::Fail(v.error());
  return truthyWikiTableValue(*v);
}

// For each source, goes from a visible row through its table_field to a table, and from each table
// row's row_ref_field to a key of the target dataset. For example, a visible class row leads to
// its feat table, and the feats listed there form the set.
wikiVisibilityReferenceSets collectWikiVisibilityReferenceSets(const wikiContext& ctx,
                                                               const wikiVisibilityDefinitions& defs,
                                                               const wikiVisibilityIndex& index) {
  wikiVisibilityReferenceSets out;
  std::optional<std::map<std::string, std::vector<std::string>>> groups;  // built once, when first needed
  for (const auto& [name, set] : defs.ReferenceSets) {
    wikiKeySet keys;
    const wikiIDMap* ids = wikiIDMapForDataset(ctx, set.TargetDataset);
    for (const wikiVisibilityReferenceSource& source : set.Sources) {
      const wikiRowMap* rows = wikiRowsForDataset(ctx, source.Dataset);
      const wikiTableMap* tables = wikiVisibilityTables(ctx, source.TableKind);
      if (rows == nullptr || tables == nullptr) continue;
      for (const auto& [rowKey, row] : *rows) {
        auto seen = index.find(rowKey);
        // Hidden rows contribute nothing, and neither do rows absent from the index, such as those
        // of a dataset without a policy.
        if (seen == index.end() || !seen->second || row == nullptr) continue;
        const wikiTable* table = wikiContext::tableForValue(lookupField(*row, source.TableField), *tables);
        if (table == nullptr) continue;
        for (const Value::Object& trow : table->Rows) {
          const Value* ref = lookupField(trow, source.RowRefField);
          if (ref == nullptr) continue;
          std::string key = resolveReferenceKey(*ref, ids);
          if (key.empty()) continue;
          // With expansion on, the group key itself is left out and its member keys go in; a group
          // without members adds nothing. With expansion off, the masterfeats key is stored like
          // any other.
          if (source.ExpandMasterfeat && key.starts_with("masterfeats:")) {
            if (!groups) groups = ctx.masterfeatGroups();
            if (auto g = groups->find(key); g != groups->end()) keys.insert(g->second.begin(), g->second.end());
          } else {
            keys.insert(std::move(key));
          }
        }
      }
    }
    // Each defined set gets an entry, even when no source gave it a key.
    out.emplace(name, std::move(keys));
  }
  return out;
}

// Builds the whole group map for one lookup, so code with many keys to resolve should keep the
// map, as collectWikiVisibilityReferenceSets does. The map is local, which is why the members can
// be moved out.
std::vector<std::string> masterFeatGroupKeys(const wikiContext& ctx, std::string_view masterfeatKey) {
  auto groups = ctx.masterfeatGroups();
  auto it = groups.find(std::string(masterfeatKey));
  return it == groups.end() ? std::vector<std::string>{} : std::move(it->second);
}

// Must know each name in kGovernedOrder: buildWikiVisibilityIndex passes over a dataset that gives
// null here, and its rows would then be missing from the index.
const wikiRowMap* wikiRowsForDataset(const wikiContext& ctx, std::string_view dataset) {
  if (dataset == "feat") return &ctx.featRows;
  if (dataset == "skills") return &ctx.skillRows;
  if (dataset == "spells") return &ctx.spellRows;
  if (dataset == "classes") return &ctx.classRows;
  if (dataset == "baseitems") return &ctx.baseitemRows;
  if (dataset == "racialtypes") return &ctx.raceRows;
  return nullptr;
}

// The pointer refers to a map inside the context and is valid only as long as the context is.
const wikiTableMap* wikiVisibilityTables(const wikiContext& ctx, std::string_view kind) {
  if (kind == "race_feats") return &ctx.raceFeatTables;
  if (kind == "class_feats") return &ctx.classFeatTables;
  if (kind == "class_bonus_feats") return &ctx.classBonusTables;
  return nullptr;
}

}  // namespace kilncraft::topdata
