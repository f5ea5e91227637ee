// The feat generation context: what one generation run of the feat dataset
// reads once to give generated feats stable keys and ids (the feat lock, the
// migration snapshot's ids, the TLK state's keys, the authored and retired
// feat keys, the other datasets' rows), and the identity rules over it.
//
//   auto ctx = newFeatGeneratedContext(lock, featDataset);
//   ctx->storeFamilySpec(spec);                    // every family first
//   auto id = ctx->resolveGeneratedFeatIdentity("hide", skillRow, spec);
//   // id->key "feat:skill_focus_hide" (or the lock's spelling of it), id->id
//
// A generated feat keeps the spelling of its child that the lock (else the
// snapshot, else the TLK state) already knows, and takes over the id of an
// older spelling of its family or child. Lookups under a key prefix answer
// from indexes built once per map and prefix.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/collect/feat_aliases.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The key prefix of the skill rows ("skills:acrobatics").
inline constexpr std::string_view kSkillsPrefix = "skills:";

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

// base.json and the module files of a feat directory as a collection has
// them parsed (borrowed, modules in path order).
struct parsedFeatFiles {
  std::string basePath;    // the directory's base.json
  std::string modulesDir;  // the directory's modules
  const Value::Object* base = nullptr;
  std::vector<std::pair<std::string, const Value::Object*>> modules;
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

// The keys that base.json and the module files of the feat directory author.
// Errors: loadJSONObject's, the listing's.
base::Result<std::set<std::string>> collectExistingFeatKeys(const std::string& featDir);

// The keys that overrides of the feat module files took away from rows
// (re-keyed, cleared or nulled), with the id they had. Errors: the files',
// "entry %q in %s has non-numeric id %v", "override %d in %s must be an
// object", "override %d in %s has non-numeric id %v".
base::Result<std::map<std::string, int64_t>> collectRetiredFeatKeys(const std::string& featDir);

// No value, a blank text or exactly "****".
bool isNullishValue(const Value* value);

// The id a child value gives: nullish 0; an integer; a float truncated; a
// decimal text. Errors: asInt's, "cannot derive feat id from %T".
base::Result<int64_t> featSourceID(const Value* value);

// Of two keys the one with fewer "_", then the shorter, then the smaller.
const std::string& betterExpandedKey(const std::string& a, const std::string& b);
// The best of `keys`, or nothing for an empty list.
std::optional<std::string> preferredExpandedKey(const std::vector<std::string>& keys);

}  // namespace kilncraft::topdata
