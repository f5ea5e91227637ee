// Dataset collection: each discovered dataset collected into its rows and
// lock (base datasets with their modules, global files and generated feat
// content; plain datasets with their injections), the dataset files read
// ahead for one compile, the key maps a compile resolves against and the
// lockfile save.
//
//   auto collected = collectNativeDatasets(*datasets, &docs);  // takes the documents over
//   auto counts = saveNativeLockfiles(*collected);
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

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

}  // namespace kilncraft::topdata
