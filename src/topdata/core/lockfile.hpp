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
#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// Row key -> row id.
using lockData = std::map<std::string, int64_t>;

// The lock data of `path`; a missing file gives empty data. Errors: the
// lookup's, loadJSONObject's, "lock entry %q is not numeric".
base::Result<lockData> loadLockfile(const std::string& path);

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
base::Result<lockfileSave> prepareLockfileSave(const std::string& path, const lockData& data);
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
