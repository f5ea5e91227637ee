// Dataset discovery and collection, as the rest of the program uses them:
// which files of the data directory are datasets, each dataset collected
// into its rows and lock (base datasets with their modules, global files
// and generated feat content; plain datasets with their injections), the
// registry datasets, the key maps and resolved-table registry a compile
// resolves against, the lockfile save and the background 2DA writer. The
// feat generation context and the authoring rules the validation checks
// again are here too.
//
//   nativeSourceDocuments docs;
//   auto datasets = discoverNativeDatasets(dataDir, &docs);        // parses the dataset files once
//   auto collected = collectNativeDatasets(*datasets, &docs);       // takes them over
//   auto registry = buildNativeKeyMapsAndRegistry(*collected, keyToID, keyToRow);
//   auto counts = saveNativeLockfiles(*collected);
//
// This is the folder's public header; the collection steps and their
// helpers are internal (internal/*.hpp, for this folder's files and tests).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/workpool.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class nativeSourceDocuments;
struct parsedFeatFiles;

// ---------------------------------------------------------------- discovery

// Every dataset under `dataDir`, sorted by name (bytes; a base dataset before
// a plain one of the same name). Errors: the walk's and the file system's,
// loadJSONObject's, "dataset %s: output %q must be a plain file name".
base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir);

// The same, keeping the dataset files it parses in `docs` for the
// collection to take (null: none kept). The files are parsed on `workers`
// threads (0: base::FileWorkers()); the result and the first error are
// those of reading them one after the other.
base::Result<std::vector<nativeDataset>> discoverNativeDatasets(const std::string& dataDir, nativeSourceDocuments* docs,
                                                                int workers = 0);

// Output name -> dataset name: the discovered datasets whose output the
// self-compare checks, then the generated registry datasets; a later entry
// replaces an earlier one.
base::Result<std::map<std::string, std::string>> discoverNativeOutputCatalog(const std::string& dataDir);
// The same catalog of datasets already discovered and registry datasets
// already built.
std::map<std::string, std::string> nativeOutputCatalog(const std::vector<nativeDataset>& datasets,
                                                       const std::vector<nativeCollectedDataset>& registries);

// The last element of `path` (a plain dataset's without its extension) and
// ".2da".
std::string nativeDatasetDefaultOutputName(std::string_view path, std::string_view kind);

// The plain dataset files that discovery finds in `dir` (`rel` its path
// below the data directory, "" for the data directory itself), in name
// order; when `dir`/lock.json exists they all share it. None for a base
// dataset's directory and for one discovery never enters (modules,
// generated, the skipped paths and everything below them).
base::Result<std::vector<std::string>> plainDatasetFilesOfDir(const std::string& dir, std::string_view rel);

// ---------------------------------------------------------------- collection

// JSON documents read ahead for one compile: each path's answer is what
// loadJSONObject gives for it (the document or the error), read once. The
// files must not change while the store is in use; a compile writes none
// of them before collection ends.
class nativeSourceDocuments {
 public:
  nativeSourceDocuments() = default;
  nativeSourceDocuments(const nativeSourceDocuments&) = delete;
  nativeSourceDocuments& operator=(const nativeSourceDocuments&) = delete;

  // Reads and parses every path not held yet, on `workers` threads.
  void load(const std::vector<std::string>& paths, int workers);

  // Holds `doc`, which the caller parsed from `path` exactly as
  // loadJSONObject would, as the answer for it, unless one is held already.
  void hold(const std::string& path, Value::Object doc);

  // The answer read ahead for `path`, or null when it was not read or has
  // been taken. Not to be mixed with `take` of the same path on other
  // threads.
  const base::Result<Value::Object>* find(const std::string& path) const;

  // loadJSONObject(path), handing over the answer read ahead: the first
  // call for a path takes it, any later one reads the file again. Safe on
  // several threads at once.
  base::Result<Value::Object> take(const std::string& path);

  // The number of rows ("rows" list) of the document read ahead for
  // `path`, 0 when there is none (a hint for ordering work).
  size_t rowCount(const std::string& path) const;

  // Says that `users` calls of lockfile or sharedLockfile for `path` are to
  // come. Before any such call, on one thread.
  void expectLockfileUsers(const std::string& path, int users);

  // loadLockfile(path), read once however many datasets share the file:
  // every expected call gets the data read, and the last one takes the
  // store's hold of it (the store keeps it for none after); a call beyond
  // them reads the file again. Without an expected count the store keeps
  // the data for every call. Safe on several threads at once.
  base::Result<std::shared_ptr<const lockData>> sharedLockfile(const std::string& path);

  // The same as data of the caller's own: a copy, unless no one else holds
  // the data any more (the last expected call of a file only it reads),
  // which is then handed over.
  base::Result<lockData> lockfile(const std::string& path);

 private:
  struct entry {
    base::Result<Value::Object> doc;
    std::atomic<bool> taken{false};
  };
  std::unordered_map<std::string, std::unique_ptr<entry>> docs_;
  struct lockEntry {
    std::mutex mu;  // held while the file is read
    bool read = false;
    base::Result<std::shared_ptr<lockData>> data;
    int expected = 0;  // the calls yet to come
  };
  base::Result<std::shared_ptr<lockData>> claimLockfile(const std::string& path);
  std::mutex locksMu_;
  std::unordered_map<std::string, std::unique_ptr<lockEntry>> locks_;
};

// loadJSONObject(path), through `docs` when given.
base::Result<Value::Object> loadDatasetDocument(const std::string& path, nativeSourceDocuments* docs);

// Collects any dataset: "base" and "plain" kinds; any other fails with
// "unsupported native dataset kind %q". `cache` (optional) shares the
// referenced-key scan between the base collections of one compile; `docs`
// (optional) holds the dataset files read ahead (nativeSourceDocuments).
base::Result<nativeCollectedDataset> collectNativeDataset(const nativeDataset& dataset,
                                                          nativeReferencedKeysCache* cache = nullptr,
                                                          nativeSourceDocuments* docs = nullptr);

// The rows of collectNativeDataset, for a reader of rows alone (the wiki):
// the final lock pruning is left out, and with it the scan of every file of
// the data tree for referenced keys (feat generation may still ask `cache`
// for it). Rows, columns and table key are the same; LockData and the lock
// counts are not those a compile saves.
base::Result<nativeCollectedDataset> collectNativeDatasetRows(const nativeDataset& dataset,
                                                              nativeReferencedKeysCache* cache = nullptr,
                                                              nativeSourceDocuments* docs = nullptr);

// Collects every dataset (collectNativeDataset), several at once, and
// returns them in the order given; the first failing dataset in that order
// gives the error. The referenced-key scan of each source directory runs
// once, before the collections that share it, into `referenced` when given
// (so later steps of the compile reuse it). `workers` 0 means
// base::FileWorkers().
base::Result<std::vector<nativeCollectedDataset>> collectNativeDatasets(const std::vector<nativeDataset>& datasets,
                                                                        nativeSourceDocuments* docs, int workers = 0,
                                                                        nativeReferencedKeysCache* referenced = nullptr);

// The key maps of a compile: for every dataset in order, its lock entries
// into `keyToID`, then every keyed row's id into `keyToID` and the row into
// `keyToRow`, a later write for a key replacing an earlier one. The two maps
// are built side by side.
void buildNativeKeyMaps(const std::vector<nativeCollectedDataset>& datasets, lockData& keyToID, keyRowMap& keyToRow);

// The new and pruned id counts of a lockfile save.
struct nativeLockCounts {
  int64_t Added = 0;
  int64_t Pruned = 0;
};

// Saves the lock data of every dataset with a lock path, in order, each
// file once. A file that several datasets share is the file on disk with
// every dataset's additions, changes and removals applied in dataset order.
// Counts the entries the saved data has that the file lacked or held with
// another id (new) and the reverse (pruned). Errors: "dataset %s: %w".
base::Result<nativeLockCounts> saveNativeLockfiles(const std::vector<nativeCollectedDataset>& datasets);

// Writes resolved tables (pending2DA::write), in the order given, on a thread of
// its own, so that the next dataset resolves while a table is written; each
// table is freed there too. The first failure ("dataset %s: %w") stops the
// writing of every later table. `wait` returns once every table handed
// over is written, with that failure; the destructor waits too.
class nativeTableWriter {
 public:
  nativeTableWriter();
  ~nativeTableWriter();
  nativeTableWriter(const nativeTableWriter&) = delete;
  nativeTableWriter& operator=(const nativeTableWriter&) = delete;

  void write(pending2DA table, std::string path, int64_t denseMax, std::string datasetName);
  base::Status wait();

 private:
  struct job {
    std::optional<pending2DA> table;
    std::string path;
    int64_t denseMax;
    std::string datasetName;
  };
  void run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  base::Status failed_;
  std::thread worker_;
};

// Frees `values` on another thread, so that the caller need not wait for
// large trees to be taken apart; the elements of a std::vector among them
// are freed several at once. One release runs at a time: the next one, a
// waitForReleases() and the end of the program wait for it.
template <class... T>
void releaseInBackground(T&&... values);

// Returns once the last release has ended (a compile calls it first, so
// that its own work does not compete with freeing the last one's).
void waitForReleases();

namespace detail {
void releaseLater(std::function<void()> destroy);

template <class T>
void releaseParts(T&) {}

template <class T>
void releaseParts(std::vector<T>& values) {
  base::RunPool(values.size(), base::FileWorkers(), [&](size_t i) { T gone(std::move(values[i])); });
}
}  // namespace detail

template <class... T>
void releaseInBackground(T&&... values) {
  auto held = std::make_shared<std::tuple<std::decay_t<T>...>>(std::forward<T>(values)...);
  // Moved along, never copied: the only owner is the releasing thread's.
  detail::releaseLater([held = std::move(held)]() mutable {
    std::apply([](auto&... parts) { (detail::releaseParts(parts), ...); }, *held);
    held.reset();
  });
}

// ---------------------------------------------------------------- the resolved-table registry

// The resolved-table registry: table key -> output stem, and table key ->
// the dataset's table (its rows and lock data are views of the dataset's).
struct resolvedTableRegistry {
  std::map<std::string, std::string> tableStems;
  std::map<std::string, resolvedTable> tablesByKey;
};

// Registers every dataset with a table key, in order. Errors: "duplicate
// table key %q for %s (%s) conflicts with %s (%s)" (the key, the dataset and
// its output, then the registered ones).
base::Result<resolvedTableRegistry> newResolvedTableRegistry(const std::vector<nativeCollectedDataset>& datasets);

// The registry and, beside it, the key maps (buildNativeKeyMaps: lock
// entries, then keyed rows); the registry's error.
base::Result<resolvedTableRegistry> buildNativeKeyMapsAndRegistry(const std::vector<nativeCollectedDataset>& datasets,
                                                                  lockData& keyToID, keyRowMap& keyToRow);

// The same duplicate test without building the registry.
base::Status checkResolvedTableKeys(const std::vector<nativeCollectedDataset>& datasets);

// Refuses the first dataset whose output name an earlier one already
// produces, ignoring letter case (game resource names do): "dataset %s:
// duplicate 2da output %q also produced by %s".
base::Status refuseDuplicate2DAOutputs(const std::vector<std::pair<std::string, std::string>>& namesAndOutputs);

// ---------------------------------------------------------------- registries and generated feat content

// The registry datasets of `dataDir`: item properties, damage types, racial
// types, in that order. `save` lets the registries write their changed
// locks (the compile); everyone else passes false and the source tree stays
// untouched. The first registry error is returned unchanged and the
// registries after it do not run.
base::Result<std::vector<nativeCollectedDataset>> collectGeneratedRegistryDatasets(const std::string& dataDir,
                                                                                   bool save);

// "racialtypes/registry/core" and then the races' feat tables by output
// name (nothing without the registry). With `save`, a changed lock is
// written once every row is built. Errors: the loading's, the lock
// synchronisation's and id assignment's, "racialtypes registry base row %d:
// %w", "racialtypes registry base row id %d conflicts with %s",
// "racialtypes registry row id %d for %s conflicts with %s", "%s: core must
// be an object", "%s: %w", "%s: output %q must be a plain file name", "%s:
// feats must be an array when feat_output is set", "%s: feat row %d must be
// an object", "%s: feat row %d: %w".
base::Result<std::vector<nativeCollectedDataset>> collectRacialtypesRegistryDatasets(const std::string& dataDir,
                                                                                     bool save);

// Appends the registry's problems to `report` as errors: missing and
// duplicate keys, label collisions, bad availability, unknown references,
// owned table faults. A registry that does not load gives one finding at
// its directory. The lock is never written.
void validateItempropsRegistryGraph(const std::string& dataDir, ValidationReport& report);

// The name of the dataset that generated feat content belongs to.
inline constexpr std::string_view kFeatDatasetName = "feat";

// The ids a module file states: each entry's "id" under its key, and each
// override's "id" under its "key" (array form: a non-empty text "key"; object
// form: the member name). An override's id replaces an entry's. Errors:
// "dataset %s: entries in %s must be an object", "dataset %s: entry %q in %s
// must be an object", "dataset %s: entry %q id %v is not numeric", "dataset
// %s: overrides in %s must be an array or object", "dataset %s: override %q
// in %s must be an object", "dataset %s: override %d in %s must be an
// object", "dataset %s: override id %v is not numeric".
base::Result<std::map<std::string, int64_t>> collectExplicitModuleIDs(std::string_view dataset,
                                                                      std::string_view modulePath,
                                                                      const Value::Object& module);

// The generated modules of a base dataset: none but for the feat dataset,
// whose generated family files (data/feat/generated, path order) give one
// module each, followed by the racial skill-affinity module when there is
// one. `lock` is the dataset's lock data after its base rows; `referenced`
// (optional) is the compile's referenced-key cache, shared with the child
// dataset collections; `parsed` (optional) the feat directory's files as
// the collection has them parsed. Errors: the listing's, loadJSONObject's, the family
// parse's, the generation context's and the modules'.
base::Result<std::vector<nativeGeneratedModule>> collectGeneratedModules(const lockData& lock,
                                                                         const nativeDataset& dataset,
                                                                         nativeReferencedKeysCache* referenced = nullptr,
                                                                         const parsedFeatFiles* parsed = nullptr);

// ---------------------------------------------------------------- feat keys and the feat generation context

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

// ---------------------------------------------------------------- shared authoring rules and row helpers

// Callbacks of a format walk: literal runs, and the tokens "id" and "key".
using rowFormatTextFunc = std::function<void(std::string_view text)>;
using rowFormatTokenFunc = std::function<base::Status(std::string_view token)>;

// Walks a format, giving literal runs to `text` and tokens to `token`
// (either may be empty; a token callback's error ends the walk). Errors:
// "unterminated default format token in %q", "default format token {%s} is
// not supported", "unexpected default format token terminator in %q".
base::Status walkTopDataRowFormat(std::string_view format, const rowFormatTextFunc& text,
                                  const rowFormatTokenFunc& token);

// One parsed condition: both texts trimmed.
struct globalCondition {
  std::string Field;
  std::string ID;
  friend bool operator==(const globalCondition&, const globalCondition&) = default;
};

// An injection's conditions, each list parsed.
struct globalConditionGroups {
  std::vector<globalCondition> RequirePresent;
  std::vector<globalCondition> AnyPresent;
  std::vector<globalCondition> UnlessPresent;
  bool HasAnyPresent = false;  // "any_present" was given
};

// Parses an injection's conditions into `out`; a list that fails stays
// empty. Every problem goes to `report` as soon as it is found; the error
// joins them all, one per line. `label` defaults to "global injection".
base::Status parseGlobalConditionGroups(const Value::Object* injection, globalConditionGroups& out,
                                        std::string_view label = {},
                                        const std::function<void(const base::Error&)>& report = {});

// "%s contains unsupported key %q (supported keys: %s)" for the first
// unsupported member, or success.
base::Status unsupportedObjectKeysError(std::string_view label, const Value::Object* object,
                                        const std::vector<std::string_view>& allowed);

// "null" is a non-zero number, true, or a text that reads "true", "1" or
// "yes" (trimmed, any case).
bool overrideRequestsNullRow(const Value::Object& override);

// No value, a blank text or exactly "****".
bool isNullishValue(const Value* value);

// The rows (each with an integer "id") in ascending order of id; rows that
// share an id keep their order.
std::vector<Value::Object> sortedRowsByID(std::vector<Value::Object> rows);

// The text of `row`'s member `field`: a text as it is; a float that an
// int64 holds exactly as that integer ("3"), another in shortest plain
// decimal ("0.125", 1e20 -> "100000000000000000000"); anything else (absent,
// null, booleans, integers, lists, objects) "". A null or non-object `row`
// gives "".
std::string stringField(const Value::Object& row, std::string_view field);
std::string stringField(const Value* row, std::string_view field);

// An independent copy of `value` as a JSON round trip makes it: integers
// become floats. A value with no JSON form (a NaN or infinite float inside)
// is copied as it is.
Value deepCopyValue(const Value& value);

}  // namespace kilncraft::topdata
