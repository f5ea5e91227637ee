// The wiki visibility policy: which rows of the governed datasets get pages
// and may be linked. The visibility file (visibility.yaml among the wiki
// sources by default), decoded leniently:
//
//   reference_sets:
//     class_feats:
//       target_dataset: feat
//       sources:
//         - {dataset: classes, table_field: FeatsTable, table_kind: class_feats,
//            row_ref_field: FeatIndex, expand_masterfeat: true}
//   datasets:
//     classes: {}                                   # governed, every renderable row visible
//     feat:
//       eligibility: {when: "present(Description)"}
//       include: [{reference_set: class_feats}, {when: "ALLCLASSESCANUSE == 1"}]
//       exclude: [{when: "{{ Label == \"DEL\" }}"}]
//
// A row is visible when it can render, its eligibility holds, some include
// rule matches (or there are none) and no exclude rule matches; its generate
// override "0" or "1" has the last word on the last two. Conditions are
// wiki expressions (braces optional) evaluated leniently; a reference set
// gathers the row keys that the class or race tables of visible rows name.
// Conditions may ask about other rows' visibility ("hidden_ref", "link"),
// so the index is computed by passes until it settles.
//
//   if (auto st = loadWikiVisibility(ctx, path); !st) ...;   // policy and index
//   ctx.canReferenceWikiKey("feat:dodge");                   // one hash lookup
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTable;
using wikiRowMap = std::map<std::string, const Value::Object*, std::less<>>;
using wikiTableMap = std::map<std::string, std::shared_ptr<const wikiTable>, std::less<>>;

// ---------------------------------------------------------------- records

struct wikiVisibilityPredicate {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityPredicate";
  std::string When;
};

template <class V, base::RecordOf<wikiVisibilityPredicate> R>
void Fields(V& v, R& r) {
  v("when", r.When);
}

// Matches a row whose condition is truthy or whose key is in the set.
struct wikiVisibilityRule {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityRule";
  std::string When;
  std::string ReferenceSet;  // trimmed once by normalizedWikiVisibilityRule
};

template <class V, base::RecordOf<wikiVisibilityRule> R>
void Fields(V& v, R& r) {
  v("when", r.When);
  v("reference_set", r.ReferenceSet);
}

struct wikiVisibilityDataset {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityDataset";
  wikiVisibilityPredicate Eligibility;
  std::vector<wikiVisibilityRule> Include;
  std::vector<wikiVisibilityRule> Exclude;
};

template <class V, base::RecordOf<wikiVisibilityDataset> R>
void Fields(V& v, R& r) {
  v("eligibility", r.Eligibility);
  v("include", r.Include);
  v("exclude", r.Exclude);
}

struct wikiVisibilityReferenceSource {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityReferenceSource";
  std::string Dataset;      // whose visible rows are scanned
  std::string TableField;   // the row field naming a loaded table
  std::string TableKind;    // "race_feats", "class_feats" or "class_bonus_feats"
  std::string RowRefField;  // the table row field holding the reference
  bool ExpandMasterfeat = false;
};

template <class V, base::RecordOf<wikiVisibilityReferenceSource> R>
void Fields(V& v, R& r) {
  v("dataset", r.Dataset);
  v("table_field", r.TableField);
  v("table_kind", r.TableKind);
  v("row_ref_field", r.RowRefField);
  v("expand_masterfeat", r.ExpandMasterfeat);
}

struct wikiVisibilityReferenceSet {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityReferenceSet";
  std::string TargetDataset;
  std::vector<wikiVisibilityReferenceSource> Sources;
};

template <class V, base::RecordOf<wikiVisibilityReferenceSet> R>
void Fields(V& v, R& r) {
  v("target_dataset", r.TargetDataset);
  v("sources", r.Sources);
}

struct wikiVisibilityDefinitions {
  static constexpr std::string_view kTypeName = "topdata.wikiVisibilityDefinitions";
  std::map<std::string, wikiVisibilityReferenceSet> ReferenceSets;
  std::map<std::string, wikiVisibilityDataset> Datasets;  // the governed datasets

  // The dataset's policy, or null when it is not governed. No allocation.
  const wikiVisibilityDataset* policyFor(std::string_view dataset) const;
  bool governs(std::string_view dataset) const { return policyFor(dataset) != nullptr; }
};

template <class V, base::RecordOf<wikiVisibilityDefinitions> R>
void Fields(V& v, R& r) {
  v("reference_sets", r.ReferenceSets);
  v("datasets", r.Datasets);
}

// ---------------------------------------------------------------- index

// Hashes texts and views alike, so lookups by a view allocate nothing.
struct wikiKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Row key -> visible, for every row of every governed dataset.
using wikiVisibilityIndex = std::unordered_map<std::string, bool, wikiKeyHash, std::equal_to<>>;
using wikiKeySet = std::unordered_set<std::string, wikiKeyHash, std::equal_to<>>;
// Reference set name -> the row keys gathered for it.
using wikiVisibilityReferenceSets = std::map<std::string, wikiKeySet, std::less<>>;

// ---------------------------------------------------------------- definitions

// One of the six datasets a policy may govern and references may name:
// "feat", "skills", "spells", "classes", "baseitems", "racialtypes".
bool isWikiVisibilityDataset(std::string_view name);

// The definitions of the visibility file at `path`, every rule as the
// evaluation reads it (normalizedWikiVisibilityRule); null when the file
// does not exist. Errors: "read wiki visibility definitions %s: %w" and
// parseWikiVisibilityDefinitions'.
base::Result<std::shared_ptr<const wikiVisibilityDefinitions>> loadWikiVisibilityDefinitions(const std::string& path);

// A rule as the evaluation reads it: its reference set name trimmed once.
wikiVisibilityRule normalizedWikiVisibilityRule(wikiVisibilityRule rule);

// Decodes and checks the file's bytes as written (`path` names it in
// messages); an
// empty file is a policy that governs nothing. Dataset policies, then
// reference sets, are checked in ascending byte order of name, so a file
// with several faults always reports the same one. Errors, each beginning
// "wiki visibility definitions PATH: ": "parse wiki visibility definitions
// %s: %w" (decoding), "unknown dataset %q", "dataset %s eligibility: %w",
// "dataset %s rule requires when or reference_set", "dataset %s rule: %w",
// "dataset %s references unknown reference_set %q", "dataset %s cannot use
// reference_set %q targeting %s", "reference_set %s has unknown
// target_dataset %q", "reference_set %s requires sources", "reference_set
// %s has unknown source dataset %q", "reference_set %s source %s requires
// table_field and row_ref_field", "reference_set %s source %s has
// unsupported table_kind %q".
base::Result<wikiVisibilityDefinitions> parseWikiVisibilityDefinitions(std::string_view data, const std::string& path);

// Evaluates the condition over an empty row without a data context,
// leniently (names never fail). Errors: the language's (syntax, numbers,
// helpers, argument counts, "hidden_ref" datasets), "unexpected token %q".
base::Status validateWikiVisibilityExpression(std::string_view condition);

// The condition trimmed, without its "{{" "}}" when it has both (trimmed
// again).
std::string_view wikiExpressionBody(std::string_view condition);

// ---------------------------------------------------------------- evaluation

// Loads the definitions into the context's visibilityPolicy and builds its
// visibleWikiKeys; without a file both stay none. Errors: the loader's,
// buildWikiVisibilityIndex's.
base::Status loadWikiVisibility(wikiContext& ctx, const std::string& path);

// Seeds the index (every governed row evaluated without reference sets),
// gathers the reference sets once, then installs the index in the context
// (the earlier one restored on every way out) and re-evaluates every
// governed row, storing each result at once, until a pass changes nothing.
// Conditions consult `ctx.canReferenceWikiKey`, hence the context's policy.
// Errors: the evaluation's; "wiki visibility index did not converge" after
// N + 1 passes (N governed rows) that all changed something, or as soon as
// a pass repeats an earlier state of the index.
base::Result<wikiVisibilityIndex> buildWikiVisibilityIndex(wikiContext& ctx, const wikiVisibilityDefinitions& defs);

// Whether the row is visible under its dataset's policy. Errors: "evaluate
// wiki visibility dataset %s eligibility for %s: %w", "... include for %s:
// %w", "... exclude for %s: %w".
base::Result<bool> evaluateWikiVisibility(const wikiContext& ctx, std::string_view dataset, const std::string& key,
                                          const Value::Object* row, const wikiVisibilityReferenceSets& sets,
                                          const wikiVisibilityDataset& policy);
// The same with no reference sets (every set empty).
base::Result<bool> evaluateWikiVisibilityWithoutSets(const wikiContext& ctx, std::string_view dataset,
                                                     const std::string& key, const Value::Object* row,
                                                     const wikiVisibilityDataset& policy);

// The rule's non-blank condition is truthy, or its reference set (the rule
// normalised: normalizedWikiVisibilityRule), when named, holds the key
// (both evaluated when both are given).
base::Result<bool> matchWikiVisibilityRule(const wikiContext& ctx, const wikiVisibilityRule& rule,
                                           std::string_view key, const Value::Object* row,
                                           const wikiVisibilityReferenceSets& sets);

// The truth of a condition over the row: the data context, an empty table
// context, lenient on. Errors: the language's, "unexpected token %q".
base::Result<bool> evalWikiVisibilityPredicate(const wikiContext& ctx, std::string_view condition,
                                               const Value::Object* row);

// Every reference set, gathered from the rows the index marks visible.
wikiVisibilityReferenceSets collectWikiVisibilityReferenceSets(const wikiContext& ctx,
                                                               const wikiVisibilityDefinitions& defs,
                                                               const wikiVisibilityIndex& index);

// The feat keys (visible or not) whose MASTERFEAT names the masterfeat,
// ascending.
std::vector<std::string> masterFeatGroupKeys(const wikiContext& ctx, std::string_view masterfeatKey);

// The rows of one of the six datasets; null for any other name.
const wikiRowMap* wikiRowsForDataset(const wikiContext& ctx, std::string_view dataset);
// The loaded tables of "race_feats", "class_feats" or "class_bonus_feats";
// null for any other kind.
const wikiTableMap* wikiVisibilityTables(const wikiContext& ctx, std::string_view kind);

}  // namespace kilncraft::topdata
