// The parts of a topdata compile that use other threads: reading and
// parsing the dataset files, collecting the datasets, building the key
// maps, working out lockfiles, writing the 2DA tables and freeing what a
// compile leaves. Their results are exactly those of the one-thread steps,
// in the same order, and the first error in that order is the one returned.
//
//   nativeSourceDocuments docs;
//   auto datasets = discoverNativeDatasets(dataDir, &docs);        // parses the dataset files once
//   auto collected = collectNativeDatasets(*datasets, &docs);       // takes them over
//
// Value resolution (TLK strings and sidecar rows are made in its order),
// lockfile and TLK writing and the progress lines stay on the caller's
// thread. Whatever collection calls runs on pool threads and must keep no
// shared state of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/workpool.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/resolve.hpp"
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

  // Says that `users` calls of lockfile(path) are to come. Before any
  // lockfile call, on one thread.
  void expectLockfileUsers(const std::string& path, int users);

  // loadLockfile(path), read once however many datasets share the file:
  // each call gets its own copy, but the last one expected takes the data
  // read, and a call beyond them reads the file again. Safe on several
  // threads at once.
  base::Result<lockData> lockfile(const std::string& path);

 private:
  struct entry {
    base::Result<Value::Object> doc;
    std::atomic<bool> taken{false};
  };
  std::unordered_map<std::string, std::unique_ptr<entry>> docs_;
  struct lockEntry {
    std::once_flag read;
    base::Result<lockData> data;
    std::atomic<int> expected{0};  // the calls yet to come
    std::atomic<int> copying{0};   // the calls still copying the data
    std::atomic<bool> takenOut{false};
  };
  std::mutex locksMu_;
  std::unordered_map<std::string, std::unique_ptr<lockEntry>> locks_;
};

// loadJSONObject(path), through `docs` when given.
base::Result<Value::Object> loadDatasetDocument(const std::string& path, nativeSourceDocuments* docs);

// loadLockfile(path), through `docs` when given.
base::Result<lockData> loadDatasetLockfile(const std::string& path, nativeSourceDocuments* docs);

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
  detail::releaseLater([held]() mutable {
    std::apply([](auto&... parts) { (detail::releaseParts(parts), ...); }, *held);
    held.reset();
  });
}

}  // namespace kilncraft::topdata
