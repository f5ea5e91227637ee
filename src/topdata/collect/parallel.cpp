#include "topdata/collect/internal/parallel.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_writer.hpp"

namespace kilncraft::topdata {

void nativeSourceDocuments::load(const std::vector<std::string>& paths, int workers) {
  std::vector<entry*> fresh;
  std::vector<const std::string*> names;
  for (const std::string& p : paths) {
    auto [it, added] = docs_.try_emplace(p, nullptr);
    if (!added) continue;
    it->second = std::make_unique<entry>();
    fresh.push_back(it->second.get());
    names.push_back(&it->first);
  }
  base::RunPool(fresh.size(), workers, [&](size_t i) { fresh[i]->doc = loadJSONObject(*names[i]); });
}

void nativeSourceDocuments::hold(const std::string& path, Value::Object doc) {
  auto [it, added] = docs_.try_emplace(path, nullptr);
  if (!added) return;
  it->second = std::make_unique<entry>();
  it->second->doc = std::move(doc);
}

const base::Result<Value::Object>* nativeSourceDocuments::find(const std::string& path) const {
  auto it = docs_.find(path);
  if (it == docs_.end() || it->second->taken.load(std::memory_order_acquire)) return nullptr;
  return &it->second->doc;
}

base::Result<Value::Object> nativeSourceDocuments::take(const std::string& path) {
  auto it = docs_.find(path);
  if (it == docs_.end() || it->second->taken.exchange(true, std::memory_order_acq_rel)) return loadJSONObject(path);
  return std::move(it->second->doc);
}

size_t nativeSourceDocuments::rowCount(const std::string& path) const {
  const auto* doc = find(path);
  if (doc == nullptr || !*doc) return 0;
  const Value* rows = findMember(**doc, "rows");
  return rows != nullptr && rows->isList() ? rows->list().size() : 0;
}

void nativeSourceDocuments::expectLockfileUsers(const std::string& path, int users) {
  const std::lock_guard lock(locksMu_);
  auto& slot = locks_[path];
  if (!slot) slot = std::make_unique<lockEntry>();
  const std::lock_guard entryLock(slot->mu);
  // Data handed over already is read again for the users to come.
  if (slot->expected < 0) slot->read = false;
  slot->expected = users;
}

base::Result<std::shared_ptr<lockData>> nativeSourceDocuments::claimLockfile(const std::string& path) {
  lockEntry* e = nullptr;
  {
    const std::lock_guard lock(locksMu_);
    auto& slot = locks_[path];
    if (!slot) slot = std::make_unique<lockEntry>();
    e = slot.get();
  }
  const auto read = [&path]() -> base::Result<std::shared_ptr<lockData>> {
    auto data = loadLockfile(path);
    if (!data) return base::Fail(data.error());
    return std::make_shared<lockData>(std::move(*data));
  };
  // Other files are read meanwhile; callers of this one wait for its read.
  const std::lock_guard lock(e->mu);
  if (!e->read) {
    e->data = read();
    e->read = true;
  }
  if (e->expected == 0) return e->data;  // no count given: kept for every call
  if (e->expected < 0) return read();    // beyond the expected calls
  if (--e->expected > 0) return e->data;
  e->expected = -1;  // the last expected call takes the store's hold
  return std::exchange(e->data, base::Result<std::shared_ptr<lockData>>{});
}

base::Result<std::shared_ptr<const lockData>> nativeSourceDocuments::sharedLockfile(const std::string& path) {
  auto data = claimLockfile(path);
  if (!data) return base::Fail(data.error());
  return std::shared_ptr<const lockData>(std::move(*data));
}

base::Result<lockData> nativeSourceDocuments::lockfile(const std::string& path) {
  auto data = claimLockfile(path);
  if (!data) return base::Fail(data.error());
  // Held by no one else, it can be handed over: no other holder is left to
  // make a new one.
  if (data->use_count() == 1) return std::move(**data);
  return **data;
}

base::Result<Value::Object> loadDatasetDocument(const std::string& path, nativeSourceDocuments* docs) {
  return docs != nullptr ? docs->take(path) : loadJSONObject(path);
}

base::Result<lockData> loadDatasetLockfile(const std::string& path, nativeSourceDocuments* docs) {
  return docs != nullptr ? docs->lockfile(path) : loadLockfile(path);
}

base::Result<datasetLockData> loadSharedDatasetLockfile(const std::string& path, nativeSourceDocuments* docs) {
  if (docs == nullptr) {
    auto data = loadLockfile(path);
    if (!data) return base::Fail(data.error());
    return datasetLockData(std::move(*data));
  }
  auto data = docs->sharedLockfile(path);
  if (!data) return base::Fail(data.error());
  return datasetLockData::shared(std::move(*data));
}

base::Result<std::vector<nativeCollectedDataset>> collectNativeDatasets(const std::vector<nativeDataset>& datasets,
                                                                        nativeSourceDocuments* docs, int workers,
                                                                        nativeReferencedKeysCache* shared) {
  if (workers <= 0) workers = base::FileWorkers();
  nativeReferencedKeysCache own;
  nativeReferencedKeysCache& referenced = shared != nullptr ? *shared : own;
  // Every base collection ends with the referenced keys of its source
  // directory: scanned here once each, so the collections only read them.
  std::set<std::string> sourceDirs;
  for (const nativeDataset& d : datasets) {
    if (d.Kind == kNativeDatasetBase) sourceDirs.insert(nativeDatasetSourceDir(d));
  }
  for (const std::string& dir : sourceDirs) (void)referenced.keys(dir, workers);

  // The largest first, so that no long collection starts last.
  std::vector<size_t> order(datasets.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (docs != nullptr) {
    std::vector<size_t> size(datasets.size());
    for (size_t i = 0; i < datasets.size(); ++i) size[i] = docs->rowCount(datasets[i].BasePath);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
  }
  if (docs != nullptr) {
    // Each lockfile is read once; its last user takes what was read.
    std::unordered_map<std::string_view, int> users;
    for (const nativeDataset& d : datasets) {
      if (!d.LockPath.empty()) ++users[d.LockPath];
    }
    for (const auto& [path, n] : users) docs->expectLockfileUsers(std::string(path), n);
  }
  std::vector<base::Result<nativeCollectedDataset>> results(datasets.size());
  base::RunPool(order.size(), workers, [&](size_t i) {
    const size_t at = order[i];
    results[at] = collectNativeDataset(datasets[at], &referenced, docs);
  });

  std::vector<nativeCollectedDataset> out;
  out.reserve(datasets.size());
  for (auto& r : results) {
    if (!r) return base::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

namespace {

// One dataset's change to the file it was collected from: a key it added
// or re-numbered (with its id), or a key of the file it dropped (none).
struct lockChange {
  const std::string* key;
  std::optional<int64_t> id;
};

// The changes of `data` against `file`, in key order: one walk over both
// maps side by side, so a file of n keys costs n steps, not n lookups.
std::vector<lockChange> lockChanges(const lockData& file, const lockData& data) {
  std::vector<lockChange> out;
  auto f = file.begin();
  auto d = data.begin();
  while (f != file.end() || d != data.end()) {
    const int order = f == file.end() ? 1 : d == data.end() ? -1 : f->first.compare(d->first);
    if (order < 0) {
      out.push_back({&f->first, std::nullopt});
      ++f;
    } else if (order > 0) {
      out.push_back({&d->first, d->second});
      ++d;
    } else {
      if (f->second != d->second) out.push_back({&d->first, d->second});
      ++f;
      ++d;
    }
  }
  return out;
}

// The data saved for a file several datasets share: the file with every
// dataset's changes applied in dataset order (a later change of a key
// wins). `holdings` are the distinct data the datasets hold, in the order
// of the last dataset holding each (see lockfileJob). Each one's changes
// are worked out side by side.
lockData mergeLockChanges(const lockData& file, const std::vector<const lockData*>& holdings) {
  std::vector<std::vector<lockChange>> changes(holdings.size());
  base::RunPool(holdings.size(), base::FileWorkers(), [&](size_t i) { changes[i] = lockChanges(file, *holdings[i]); });
  lockData merged = file;
  for (const std::vector<lockChange>& list : changes) {
    for (const lockChange& c : list) {
      if (c.id) {
        merged.insert_or_assign(*c.key, *c.id);
      } else {
        merged.erase(*c.key);
      }
    }
  }
  return merged;
}

// One lockfile of saveNativeLockfiles, worked out apart from the others.
struct lockfileJob {
  const nativeCollectedDataset* first = nullptr;  // the first dataset naming the file
  // The lock data of the datasets naming the file, each one once, in the
  // order of the last dataset holding it. Datasets holding one and the same
  // data make the same changes to the file, and the last one's replace the
  // earlier ones': the file with these changes applied in this order is the
  // file with every dataset's applied in dataset order. One holding alone
  // is the saved data itself.
  std::vector<const lockData*> holdings;
  base::Status loaded;  // the load of the file as it is
  nativeLockCounts counts;
  const lockData* saved = nullptr;  // the data to save: a holding, or `merged`
  lockData merged;
  bool parentExists = false;
  base::Result<lockfileSave> save;

  void hold(const datasetLockData& data) {
    std::erase(holdings, &data.view());
    holdings.push_back(&data.view());
  }
};

void workOutLockfile(lockfileJob& job) {
  const std::string& path = job.first->Dataset.LockPath;
  // Read once: its data, key order and bytes serve the whole save.
  auto onDisk = readLockfile(path);
  if (!onDisk) {
    job.loaded = base::Fail(onDisk.error());
    return;
  }
  job.saved = job.holdings.front();
  if (job.holdings.size() > 1) {
    // One file, several datasets: each saved over the others would keep
    // only the last one's keys.
    job.merged = mergeLockChanges(onDisk->data, job.holdings);
    job.saved = &job.merged;
  }
  job.counts.Added = countAddedLockEntries(onDisk->data, *job.saved);
  job.counts.Pruned = countAddedLockEntries(*job.saved, onDisk->data);
  // Without its directory the file is saved in order, directory first.
  auto parent = base::Stat(base::path::Dir(path));
  job.parentExists = parent && parent->is_dir();
  if (job.parentExists) job.save = prepareLockfileSave(path, *job.saved, &*onDisk);
}

}  // namespace

base::Result<nativeLockCounts> saveNativeLockfiles(const std::vector<nativeCollectedDataset>& datasets) {
  std::vector<lockfileJob> jobs;
  std::unordered_map<std::string_view, size_t> byPath;
  for (const nativeCollectedDataset& d : datasets) {
    if (d.Dataset.LockPath.empty()) continue;
    auto [it, fresh] = byPath.try_emplace(d.Dataset.LockPath, jobs.size());
    if (fresh) jobs.emplace_back().first = &d;
    jobs[it->second].hold(d.LockData);
  }
  base::RunPool(jobs.size(), base::FileWorkers(), [&](size_t i) { workOutLockfile(jobs[i]); });

  // Written in dataset order; the first failure ends the saving.
  nativeLockCounts counts;
  for (lockfileJob& job : jobs) {
    const std::string& name = job.first->Dataset.Name;
    const std::string& path = job.first->Dataset.LockPath;
    if (!job.loaded) return base::Fail(base::Errorf("dataset %s: %w", name, job.loaded.error()));
    counts.Added += job.counts.Added;
    counts.Pruned += job.counts.Pruned;
    base::Status st = job.parentExists ? (job.save ? finishLockfileSave(path, *job.save) : base::Fail(job.save.error()))
                                       : saveLockfile(path, *job.saved);
    if (!st) return base::Fail(base::Errorf("dataset %s: %w", name, st.error()));
  }
  return counts;
}

void buildNativeKeyMaps(const std::vector<nativeCollectedDataset>& datasets, lockData& keyToID, keyRowMap& keyToRow) {
  base::RunPool(2, 2, [&](size_t task) {
    if (task == 1) {
      size_t rows = 0;
      for (const auto& d : datasets) rows += d.Rows.size();
      keyToRow.reserve(rows);
      for (const auto& d : datasets) {
        for (const Value::Object& row : d.Rows) {
          if (const std::string* key = nativeRowKey(row)) keyToRow.insert_or_assign(*key, &row);
        }
      }
      return;
    }
    // Walked from the last dataset back, the first write a key meets is
    // the one that stands: each key is written once. Keys come in byte
    // order (lock data) or are sorted first (rows), so each lands next to
    // the one before and the map is seldom searched.
    lockData built;
    const auto keep = [&built](lockData::iterator hint, std::string_view key, int64_t id) {
      if (hint != built.end() && hint->first == key) return std::next(hint);  // a later write stands
      return std::next(built.try_emplace(hint, std::string(key), id));
    };
    // The lock data of the later dataset naming each lockfile: a dataset
    // sharing the file holds mostly the same entries, all written already.
    std::unordered_map<std::string_view, const lockData*> laterLock;
    std::vector<std::pair<std::string_view, int64_t>> keyed;
    for (auto d = datasets.rbegin(); d != datasets.rend(); ++d) {
      keyed.clear();
      for (const Value::Object& row : d->Rows) {
        if (const std::string* key = nativeRowKey(row)) keyed.emplace_back(*key, nativeRowID(row));
      }
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      auto hint = built.begin();
      for (size_t i = 0; i < keyed.size(); ++i) {
        // The last row of a key wins.
        if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
        hint = keep(hint, keyed[i].first, keyed[i].second);
      }

      const lockData* later = nullptr;
      if (!d->Dataset.LockPath.empty()) {
        auto [at, fresh] = laterLock.try_emplace(d->Dataset.LockPath, &d->LockData.view());
        if (!fresh) later = std::exchange(at->second, &d->LockData.view());
      }
      if (later == &d->LockData.view()) continue;  // the later dataset's very data, written with it
      hint = built.begin();
      auto l = later != nullptr ? later->begin() : lockData::const_iterator();
      for (const auto& [key, id] : d->LockData) {
        if (later != nullptr) {
          int order = 1;
          while (l != later->end() && (order = l->first.compare(key)) < 0) ++l;
          if (l != later->end() && order == 0) continue;  // written with the later dataset's entries
        }
        hint = keep(hint, key, id);
      }
    }
    if (keyToID.empty()) {
      keyToID = std::move(built);
    } else {
      for (auto& [key, id] : built) keyToID.insert_or_assign(key, id);
    }
  });
}

void nativeTableWriter::write(pending2DA table, std::string path, int64_t denseMax, std::string datasetName, int dir) {
  // The table is freed on the writer's thread, not on the resolving one.
  (void)worker_.Push([table = std::move(table), path = std::move(path), denseMax, datasetName = std::move(datasetName),
                      dir]() mutable -> base::Status {
    if (auto st = table.write(path, denseMax, dir); !st) {
      return base::Fail(base::Errorf("dataset %s: %w", datasetName, st.error()));
    }
    return {};
  });
}

namespace detail {

namespace {

// One thread at a time takes apart what compiles leave behind, in the
// order it was handed over; handing more over never waits for it. Waiting
// for releases, and the end of the program, wait for all of them.
class releaser {
 public:
  ~releaser() { wait(); }
  void wait() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !running_; });
    if (worker_.joinable()) worker_.join();  // it has left the queue: no lock needed to end
  }
  void start(std::function<void()> destroy) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(destroy));
    if (running_) return;  // the running thread takes it next
    if (worker_.joinable()) worker_.join();
    try {
      worker_ = base::StartThread([this] { run(); });
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the caller takes the queue apart.
      std::deque<std::function<void()>> jobs = std::move(queue_);
      queue_.clear();
      lock.unlock();
      for (auto& job : jobs) std::exchange(job, {})();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!queue_.empty()) {
      // Moved out, so that the last of the values goes on this thread.
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::exchange(job, {})();
      lock.lock();
    }
    running_ = false;
    idle_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  std::thread worker_;
};

}  // namespace

releaser& theReleaser() {
  static releaser r;
  return r;
}

void releaseLater(std::function<void()> destroy) { theReleaser().start(std::move(destroy)); }

}  // namespace detail

void waitForReleases() { detail::theReleaser().wait(); }

}  // namespace kilncraft::topdata
