// The expansions a compile runs after collection, as the rest of the program
// uses them: class feat tables expanded into one row per feat (with the
// feat rules no class table authors), class spellbooks written into the
// spells table's class columns, expansion data merged into its target
// datasets, and resolving a whole dataset into the table the 2DA writer
// writes (class feat tables expanded first, then every row through one
// value resolver, core/resolve.hpp).
//
//   auto merged = mergeExpansionData(std::move(collected), &referencedKeys);
//   auto withSpells = applyClassSpellbooks(sourceDir, std::move(*merged));
//   classFeatIndexes ix(keyToID, keyToRow);          // once per compile
//   auto text = resolveNativeDatasetText(dataset, {.keyToID = keyToID, .keyToRow = keyToRow,
//                                                  .tableStems = stems, .tablesByKey = tables, .tlk = &tlk,
//                                                  .injections = injections, .racialRules = racialRules,
//                                                  .sidecars = &sidecars, .classFeats = &ix});
//   auto st = text->write(path, denseMax);
//
// This is the folder's public header; the expansion steps and their helpers
// are internal (internal/class_feat_rules.hpp, internal/class_spellbooks.hpp,
// internal/expansion_rows.hpp, for this folder's files and tests).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class nativeReferencedKeysCache;

// ---------------------------------------------------------------- class feat tables

// Successor index: feat key -> the key of the next feat of its chain.
using featSuccessorMap = std::map<std::string, std::string, std::less<>>;

// A feat row that refers to a masterfeat.
struct masterfeatChild {
  const std::string* key;  // the feat key (in keyToRow)
  int64_t id;              // its id in keyToID
  const Value::Object* row;
};

// The indexes class feat expansion reads, built once from the key maps of a
// compile after they are complete. Both maps must outlive the indexes and
// stay unchanged; the indexes are only read afterwards, so tables may be
// expanded from several threads.
class classFeatIndexes {
 public:
  classFeatIndexes(const lockData& keyToID, const keyRowMap& keyToRow);
  classFeatIndexes(const classFeatIndexes&) = delete;
  classFeatIndexes& operator=(const classFeatIndexes&) = delete;

  const lockData& keyToID() const { return keyToID_; }
  const keyRowMap& keyToRow() const { return keyToRow_; }

  // resolveCanonicalDatasetKey against keyToID.
  std::string canonical(std::string_view key) const { return canonical_.resolve(key); }
  // The id of a key in keyToID.
  std::optional<int64_t> idOf(std::string_view key) const;
  // The key with `prefix` that holds `id` (ties: a key with a row in
  // keyToRow, then the smallest in byte order), or none.
  std::optional<std::string> keyByID(std::string_view prefix, int64_t id) const;
  const featSuccessorMap& successors() const { return successors_; }
  // The feat rows ("feat:" keys held by keyToID) whose MASTERFEAT refers to
  // the masterfeat with id `masterfeatID`, by id and then key.
  const std::vector<masterfeatChild>& masterfeatChildren(int64_t masterfeatID) const;

 private:
  const lockData& keyToID_;
  const keyRowMap& keyToRow_;
  canonicalDatasetKeyIndex canonical_;
  // prefix -> id -> key, for the prefixes expansion looks ids up under.
  std::map<std::string, std::unordered_map<int64_t, const std::string*>, std::less<>> byID_;
  featSuccessorMap successors_;
  std::unordered_map<int64_t, std::vector<masterfeatChild>> children_;
};

// The racial usable-feat rules of the collected datasets: one rule (List
// "3", GrantedOnLevel "99", OnMenu "1", the feat id trimmed) per feat that a
// "race_feat_*.2da" table marks UsableFeat 1, sorted by the id as written.
std::vector<project::TopDataClassFeatGlobalRule> racialUsableFeatRules(
    const std::vector<nativeCollectedDataset>& datasets);

// Whether the class may take the feat: ALLCLASSESCANUSE missing, nullish or
// other than "0", or MinLevelClass refers to the class key.
bool classFeatExpansionCanUseFeat(const Value::Object& featRow, std::string_view classKey,
                                  const classFeatIndexes& ix);
// Whether the feat row's MASTERFEAT refers to the masterfeat (plain scans;
// classFeatIndexes::masterfeatChildren answers the same).
bool rowReferencesMasterfeat(const Value::Object& featRow, std::string_view masterfeatKey, const lockData& keyToID);

// ---------------------------------------------------------------- resolving a dataset

// What resolving a dataset reads besides the dataset: the compile's key
// maps and table registry, the TLK compiler and sidecar collector (either
// may be absent), the class feat settings (proj.Settings.ClassFeatInjections:
// texts trimmed), and the class feat indexes
// when built once for the whole compile (absent: built per class feat table).
struct datasetResolveInputs {
  const lockData& keyToID;
  const keyRowMap& keyToRow;
  const std::map<std::string, std::string>& tableStems;
  const std::map<std::string, resolvedTable>& tablesByKey;
  tlkRegistrar* tlk = nullptr;
  const project::TopDataClassFeatInjectionConfig& injections;
  const std::vector<project::TopDataClassFeatGlobalRule>& racialRules;
  nativeSidecarCollector* sidecars = nullptr;
  const classFeatIndexes* classFeats = nullptr;
};

// Whether the dataset of this name is a class feat table (a name under
// "classes/feats/", either slash), which resolving expands first.
bool isClassFeatDataset(std::string_view datasetName);

// Resolves every row of `dataset`, in order, into {"columns", "rows"}. A
// class feat table (a name under "classes/feats/") is expanded first, with
// `in.classFeats` when given (built once over keyToID and keyToRow), else
// with indexes built for this call. Errors: "dataset %s: %w" around every
// failure of the expansion or of a row.
base::Result<table2DA> resolveNativeDataset(const nativeCollectedDataset& dataset, const datasetResolveInputs& in);

// resolveNativeDataset in column order, made into its 2DA text as each row
// is resolved (dense, as the compile writes every table): pending2DA::write
// gives what write2DA of resolveNativeDataset's table gives (the same text
// and errors), with the same TLK strings, sidecar rows and errors on the
// way; the rows' cells are not kept.
base::Result<pending2DA> resolveNativeDatasetText(const nativeCollectedDataset& dataset,
                                                  const datasetResolveInputs& in);

// resolveNativeDatasetText of every dataset, one after the other with
// `tlk` and in.sidecars (in.tlk is not used): the same tables, TLK strings
// and indexes, sidecar rows, and error (the first failing dataset's). The
// datasets are resolved side by side on `workers` threads, each recording
// its TLK registrations, which are then made in dataset order; a dataset
// whose cells took a string new to the build is resolved again once its
// index is known. `before(i)` runs in dataset order before dataset i's
// result is taken.
base::Result<std::vector<pending2DA>> resolveNativeDatasetsText(const std::vector<nativeCollectedDataset>& datasets,
                                                               const datasetResolveInputs& in, tlkCompiler& tlk,
                                                               int workers,
                                                               const std::function<void(size_t)>& before);

// resolveNativeDatasetText of every dataset, for inputs with neither a TLK
// registrar nor a sidecar collector (each table is then final as soon as it
// is resolved): side by side on `workers` threads, then `take(i, table)`
// in dataset order. The first failing dataset's error ends it, once the
// tables before it are taken: what resolving and taking the datasets one
// after the other gives.
base::Status resolveNativeDatasetsTextInOrder(const std::vector<nativeCollectedDataset>& datasets,
                                              const datasetResolveInputs& in, int workers,
                                              const std::function<void(size_t, pending2DA)>& take);

// ---------------------------------------------------------------- class spellbooks

// One parsed spellbook file.
struct classSpellbookSpec {
  std::string Path;
  std::string Key;    // trimmed "key"; empty when absent or no text
  std::string Class;  // trimmed "class", kept even without the "classes:" prefix
  std::map<int64_t, std::vector<std::string>> Levels;  // level -> trimmed spell keys, in file order
};

// With backslashes as "/", the path contains "/data/classes/spellbooks/"
// and ends in ".json" in any case.
bool isClassSpellbookPath(std::string_view path);

// The specs of the JSON files below `dir` (a missing directory holds none),
// in path order; a spec is kept when its class is not empty. A failed walk
// is one diagnostic at `dir`; an unreadable file one at the file.
std::pair<std::vector<classSpellbookSpec>, std::vector<Diagnostic>> loadClassSpellbookSpecs(const std::string& dir);

// The datasets with every spellbook's column written into the spells
// dataset (under the column's spelling in the dataset; other-case variants
// of it leave the rows). `sourceDir` is the topdata source directory.
// Without spellbook files the datasets are returned unchanged. Errors:
// "class spellbook validation failed: %s" (diagnosticsTextForError).
base::Result<std::vector<nativeCollectedDataset>> applyClassSpellbooks(const std::string& sourceDir,
                                                                      std::vector<nativeCollectedDataset> datasets);

// Appends the spellbook errors of `dataDir` to the report and, when there
// are none, the spell module warnings. A failed collection is the error
// "validate class spellbooks: %v" at `dataDir`.
void validateClassSpellbooks(const std::string& dataDir, ValidationReport& report);
// The same over the datasets of `dataDir` discovered already (or the
// discovery's error), collected through `cache`.
void validateClassSpellbooks(const std::string& dataDir, const base::Result<std::vector<nativeDataset>>& discovered,
                             nativeReferencedKeysCache* cache, ValidationReport& report);

// The levels in ascending order.
std::vector<int64_t> sortedIntKeys(const std::map<int64_t, std::vector<std::string>>& levels);

// The diagnostics' messages joined with "; ".
std::string diagnosticsTextForError(const std::vector<Diagnostic>& diagnostics);

// ---------------------------------------------------------------- expansion data

// Injects the rows of every expansion field of every row (datasets and rows
// in order, fields by name, targets by name) into their targets and
// replaces each field by its cell value. Targets keep their rows sorted by
// id and gain lock entries for the new keys; a changed target's lock is
// pruned to its rows and the keys the data tree refers to (`cache`, when
// given, shares the compile's scan of the data tree).
//
// Errors: "dataset %s: row %s field %s: %w" (a bad "value"), "expansion
// targets unknown dataset %q", "expansion into %s: target dataset %s has no
// lockfile", "expansion into %s: injected rows must specify key",
// "expansion into %s: injected row %q holds expansion data", "expansion
// into %s: row id %d already exists", "dataset %s: collect referenced keys:
// %w".
base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets,
                                                                     nativeReferencedKeysCache* cache = nullptr);

}  // namespace kilncraft::topdata
