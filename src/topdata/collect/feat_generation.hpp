// Feat keys and the feat generation context: the family alias table,
// canonical key lookup, and the context one generation run over the feat
// dataset reads once to give generated feats stable keys and ids.
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct parsedFeatFiles;

// The key prefix of the skill rows ("skills:acrobatics").
inline constexpr std::string_view kSkillsPrefix = "skills:";

// The family alias table of the feat dataset: family key -> its legacy family
// keys (only families that declare some). It also answers lookups by key
// identity, where of several family keys with one identity the one set last
// wins, and holds the known family keys in split order.
class generatedFamilyAliases {
 public:
  generatedFamilyAliases();
  generatedFamilyAliases(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> entries);

  // Gives `familyKey` its legacy keys (an empty list is not recorded).
  void set(const std::string& familyKey, std::vector<std::string> legacy);

  const std::map<std::string, std::vector<std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The list of the family key with the identity of `familyKey`, or null.
  const std::vector<std::string>* find(std::string_view familyKey) const;
  // knownGeneratedFamilyKeys of this table, computed once per change.
  const std::vector<std::string>& knownFamilyKeys() const { return known_; }

 private:
  std::map<std::string, std::vector<std::string>> entries_;
  std::unordered_map<std::string, std::string> byIdentity_;
  std::vector<std::string> known_;
};

// The key of `lock` that `key` means: `key` trimmed when the map holds it (or
// it is empty or has no namespace and name); else the smallest key in byte
// order with the same namespace (exact) whose name has the same identity;
// else `key` trimmed.
std::string resolveCanonicalDatasetKey(std::string_view key, const lockData& lock);

// The same lookups over one map, indexed once: (namespace, name identity) ->
// smallest key. The map must outlive the index and stay unchanged.
class canonicalDatasetKeyIndex {
 public:
  explicit canonicalDatasetKeyIndex(const lockData& lock);
  std::string resolve(std::string_view key) const;

 private:
  const lockData& lock_;
  std::unordered_map<std::string, const std::string*> smallest_;
};

std::string resolveCanonicalDatasetKey(std::string_view key, const canonicalDatasetKeyIndex& index);

// The settled identity of a generated feat.
struct generatedFeatIdentity {
  std::string key;
  int64_t id = 0;
  bool hasID = false;
};

// A found key with its id.
struct generatedFeatKeyMatch {
  std::string key;
  int64_t id = 0;
};

// The rows of a collected dataset by their non-empty text keys.
using datasetRowIndex = std::map<std::string, const Value::Object*, std::less<>>;

// What one generation run of the feat dataset reads once to give generated
// feats stable keys and ids (the feat lock, the migration snapshot's ids,
// the TLK state's keys, the authored and retired feat keys, the other
// datasets' rows), and the identity rules over it.
class featGeneratedContext {
 public:
  std::string sourceDir;  // two levels above the feat dataset's root
  std::string dataDir;    // sourceDir/data
  topdata::lockData lockData;        // the lock less keys retired with their id
  topdata::lockData supplementalID;  // migration_snapshot/data lockfiles
  std::optional<legacyTLKData> baseDialog;
  std::vector<std::string> tlkStateKeys;  // sorted
  std::set<std::string, std::less<>> existingFeat;
  std::map<std::string, nativeDataset> datasets;  // discovered on first need
  std::map<std::string, familyExpansionSpec> familySpecs;
  // Shared with the compile's base collections when set.
  nativeReferencedKeysCache* referencedKeys = nullptr;

  // Stores a family's spec under its family key (a later one replaces an
  // earlier); later stores win identity lookups.
  void storeFamilySpec(familyExpansionSpec spec);

  // The family whose family key has the identity of `familyKey` (stored last
  // wins), or null.
  const familyExpansionSpec* familySpecByIdentity(std::string_view familyKey);

  std::string skillsDatasetName();
  // The rows of a dataset, collected once. Errors: "generated feat family
  // requires canonical dataset %q", the collection's.
  base::Result<const datasetRowIndex*> datasetRows(const std::string& name);

  // The id of a feat key: a value's id above 0, else the lock's (0 or more),
  // else the snapshot's above 0. Errors: featSourceID's.
  base::Result<std::optional<int64_t>> featID(std::string_view key, const Value* value);

  bool familyHasExistingRows(std::string_view familyKey) const;
  bool featKeyExists(std::string_view key) const { return existingFeat.contains(key); }

  std::string preferredGeneratedFeatKey(std::string_view familyKey, std::string_view child);
  std::optional<std::string> generatedFeatKeyForID(std::string_view familyKey, int64_t id);
  std::vector<std::string> generatedFamilyLegacyAliases(std::string_view familyKey);
  std::optional<generatedFeatKeyMatch> generatedFeatKeyFromSameFamilyChildAlias(std::string_view familyKey,
                                                                                 std::string_view child);
  std::optional<generatedFeatKeyMatch> generatedFeatKeyFromLegacyAlias(std::string_view familyKey,
                                                                        std::string_view child);
  std::optional<generatedFeatKeyMatch> generatedFeatKeyFromCanonicalAlias(std::string_view ref);

  base::Result<generatedFeatIdentity> resolveGeneratedFeatIdentityFromRef(std::string_view familyKey,
                                                                          std::string_view ref);
  base::Result<generatedFeatIdentity> resolveGeneratedFeatIdentityBySource(std::string_view familyKey,
                                                                           std::string_view child,
                                                                           const Value* value);
  base::Result<generatedFeatIdentity> resolveGeneratedFeatIdentity(std::string_view child,
                                                                   const Value::Object& childRow,
                                                                   const familyExpansionSpec& spec);

  // The text of a name value (an inline TLK text, a name, or a base dialog
  // string by number), or nothing.
  std::optional<std::string> displayTextFromGeneratedValue(const Value* value) const;
  // The display name of a child source row of dataset `dataset`.
  std::string displayNameForGeneratedSource(std::string_view dataset, const Value::Object& row);

 private:
  // The keys of one map under one prefix, by remainder identity and by id;
  // entries in byte order of their keys.
  struct prefixEntry {
    const std::string* key;
    int64_t id;
  };
  struct prefixIndex {
    std::unordered_map<std::string, std::vector<prefixEntry>> byIdentity;
    std::unordered_map<int64_t, std::vector<const std::string*>> byID;
  };
  // TLK state keys under one prefix: remainder identity -> candidate keys.
  using tlkPrefixIndex = std::unordered_map<std::string, std::vector<std::string>>;

  const prefixIndex& indexOf(const topdata::lockData& map, const std::string& prefix);
  const tlkPrefixIndex& tlkIndexOf(const std::string& prefix);
  void refreshSpecIndexes();

  struct collectedRows {
    nativeCollectedDataset dataset;
    datasetRowIndex byKey;
  };
  std::map<std::string, std::unique_ptr<collectedRows>> rowsByDataset_;
  bool discovered_ = false;  // `datasets` filled
  std::map<std::string, prefixIndex> lockIndexes_;
  std::map<std::string, prefixIndex> supplementalIndexes_;
  std::map<std::string, tlkPrefixIndex> tlkIndexes_;
  std::vector<std::string> specOrder_;  // family keys in store order
  bool specIndexesStale_ = true;
  std::unordered_map<std::string, std::string> specByIdentity_;    // identity -> family key
  std::unordered_map<std::string, std::string> legacyByIdentity_;  // the same, specs with legacy keys
  generatedFamilyAliases specAliases_;
};

// Creates the context of one generation run over the feat dataset `feat`
// with the lock data `lock`; the authored feat files come from `parsed`
// when it holds those of the feat directory. The other datasets are
// discovered when first asked for. Errors: the snapshot lockfiles',
// base_dialog.json's, .tlk_state.json's, and those of the authored feat
// files (collectExistingFeatKeys, collectRetiredFeatKeys).
base::Result<std::unique_ptr<featGeneratedContext>> newFeatGeneratedContext(const lockData& lock,
                                                                            const nativeDataset& feat,
                                                                            const parsedFeatFiles* parsed = nullptr);

// {"overrides": rows} of a family expansion file, rows in byte order of their
// source row keys. Errors: the parse's; "generated file %s: child_source.dataset
// %q must not be the feat dataset"; "generated feat file %s: %w" around the
// overrides' ("overrides must be an object keyed by source dataset key",
// "override %q must be an object"), the eligibility's and the identity's;
// datasetRows's.
base::Result<Value::Object> buildFamilyExpansionGeneratedModule(const std::string& path, const Value::Object& obj,
                                                                featGeneratedContext& ctx);

// Whether a source row gives a child. Errors: "unsupported
// child_source.predicate %q".
base::Result<bool> familyExpansionSourceEligible(const Value::Object& row, const familyExpansionSpec& spec);

}  // namespace kilncraft::topdata
