// Lockfiles: the "lock.json" of a dataset or registry fixes the id of every
// keyed row from one build to the next.
//
//   auto lock = loadLockfile("data/feat/lock.json");   // missing file: empty
//   (*lock)["feat:power_attack"] = 28;
//   auto st = saveLockfile("data/feat/lock.json", *lock);
//
// A saved lockfile is one JSON object, one member per line: the keys that
// already stood in the file keep their places, new keys follow in byte
// order, and the indentation and line ends come from the .editorconfig files
// that apply to it. A file whose bytes would not change is not touched.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// Row key -> row id.
using lockData = std::map<std::string, int64_t>;

// The lock data a collected dataset holds. The plain datasets of one
// directory share its lock.json: each may hold the one copy read for them
// all (`shared`) as long as it changes nothing, and its first change gives
// it a copy of its own. Reading is through a const view of whichever it
// holds; `sharesDataWith` tells two holders of the same data apart from
// two equal copies.
class datasetLockData {
 public:
  using key_type = lockData::key_type;
  using mapped_type = lockData::mapped_type;
  using value_type = lockData::value_type;
  using size_type = lockData::size_type;
  using const_iterator = lockData::const_iterator;
  using iterator = const_iterator;

  datasetLockData() = default;
  datasetLockData(lockData data) : own_(std::move(data)) {}  // NOLINT: implicit, as a lockData
  datasetLockData(std::initializer_list<value_type> entries) : own_(entries) {}
  static datasetLockData shared(std::shared_ptr<const lockData> data) {
    datasetLockData out;
    out.shared_ = std::move(data);
    return out;
  }

  const lockData& view() const { return shared_ ? *shared_ : own_; }
  operator const lockData&() const { return view(); }  // NOLINT: read as a lockData
  // The data to change, made the dataset's own first.
  lockData& edit() {
    if (shared_) {
      own_ = *shared_;
      shared_.reset();
    }
    return own_;
  }
  // Whether both hold one and the same data (not merely equal data).
  bool sharesDataWith(const datasetLockData& other) const { return &view() == &other.view(); }

  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  size_type size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const_iterator find(const std::string& key) const { return view().find(key); }
  bool contains(const std::string& key) const { return view().contains(key); }
  int64_t at(const std::string& key) const { return view().at(key); }

  template <class... A>
  auto try_emplace(A&&... a) {
    return edit().try_emplace(std::forward<A>(a)...);
  }
  template <class... A>
  auto emplace(A&&... a) {
    return edit().emplace(std::forward<A>(a)...);
  }
  template <class... A>
  auto insert_or_assign(A&&... a) {
    return edit().insert_or_assign(std::forward<A>(a)...);
  }
  size_type erase(const std::string& key) { return edit().erase(key); }

  friend bool operator==(const datasetLockData& a, const lockData& b) { return a.view() == b; }
  friend bool operator==(const datasetLockData& a, const datasetLockData& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const lockData> shared_;  // when set, what the dataset holds
  lockData own_;
};

// The lock data of `path`; a missing file gives empty data. Errors: the
// lookup's, loadJSONObject's, "lock entry %q is not numeric".
base::Result<lockData> loadLockfile(const std::string& path);
// The same read once with what a save compares against: the file's text
// (none for a missing file) and its keys in document order (empty for a
// file read as any JSON document, whose order is read again).
struct lockfileOnDisk {
  lockData data;
  std::vector<std::string> order;
  std::vector<int64_t> ids;  // the id of each key of `order`; empty when a key is repeated in the file
  std::optional<std::string> text;
  bool orderRead = true;  // false for a file read as any JSON document
};
base::Result<lockfileOnDisk> readLockfile(const std::string& path);

// Writes `data` to `path` (replacing the file atomically, mode 0644) unless
// its bytes are already there. Errors: "create lockfile parent: %w", "read
// lockfile order: %w", "resolve lockfile formatting: %w", "marshal lockfile:
// %w", "read lockfile %s: %w", "write lockfile %s: %w". Nothing is written on
// any error.
base::Status saveLockfile(const std::string& path, const lockData& data);

// saveLockfile in two steps, for savers that work out several files at
// once and write them in order: `prepareLockfileSave` reads and writes
// nothing but the file and its formatting (the parent directory must exist),
// `finishLockfileSave` writes the bytes when they changed. Their errors are
// saveLockfile's, after its parent check.
struct lockfileSave {
  std::string Bytes;
  bool Unchanged = false;  // the file holds these bytes already
};
// With `onDisk`, the file as readLockfile read it: neither its key order nor
// its bytes are read again.
base::Result<lockfileSave> prepareLockfileSave(const std::string& path, const lockData& data,
                                               const lockfileOnDisk* onDisk = nullptr);
base::Status finishLockfileSave(const std::string& path, const lockfileSave& save);

// The JSON files (name ending ".json", any case; not directories) below
// `dir`, walked without following links, sorted by path. A missing `dir`
// gives an empty list.
base::Result<std::vector<std::string>> collectModulePaths(const std::string& dir);

// The lock data of every "lock.json" below "migration_snapshot/data" in
// the topdata source directory; a key keeps the id of the first file the
// walk meets, and a missing directory gives empty data.
base::Result<lockData> collectSupplementalLockIDs(const std::string& sourceDir);

// The entries of `next` that `base` lacks or holds with another id.
int64_t countAddedLockEntries(const lockData& base, const lockData& next);

}  // namespace kilncraft::topdata
