/*
 * Hands out free row ids, reads keys and ids from rows, and decides which lock entries survive.
 * For the pruning, collectReferencedLockKeys gathers texts with a colon from the JSON files in a
 * source directory's data folder, nativeReferencedKeysCache keeps that scan per directory, and
 * pruneLockDataToActiveRows weighs the lock against the rows and such a set.
 * nativeDatasetSourceDir finds the source directory of a dataset.
 */
#include "topdata/compiler/native_ids.hpp"

#include <unordered_map>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::topdata {

// A candidate from 0 to denseUpTo_ jumps past that whole block without a lookup; after that, ids
// in ids_ are stepped over one by one. With denseUpTo_ 9, next_ 3 and 10 in ids_, the result is 11
// and next_ becomes 12.
int64_t nativeUsedIDs::allocate() {
  for (;;) {
    if (next_ >= 0 && next_ <= denseUpTo_) next_ = denseUpTo_ + 1;
    if (!ids_.contains(next_)) break;
    ++next_;
  }
  ids_.insert(next_);
  return next_++;
}

const std::string* nativeRowKey(const Value::Object& row) {
  const Value* key = findMember(row, "key");
  if (key == nullptr || !key->isString() || key->str().empty()) return nullptr;
  return &key->str();
}

// 0 also stands for a missing or non-integer id, so the result alone does not tell such a row from
// row 0.
int64_t nativeRowID(const Value::Object& row) {
  const Value* id = findMember(row, "id");
  return id != nullptr && id->isInt() ? id->integer() : 0;
}

// Climbs to the nearest folder named "data", the root path itself included, and returns its
// parent: "/p/top/data/spells" gives "/p/top". Without one, the climb ends where a path is its own
// parent, and the folder two levels above the root path is used.
std::string nativeDatasetSourceDir(const nativeDataset& dataset) {
  const std::string root = base::path::Clean(dataset.RootPath);
  for (std::string p = root;;) {
    if (base::path::Base(p) == "data") return base::path::Dir(p);
    std::string parent = base::path::Dir(p);
    if (parent == p) break;
    p = std::move(parent);
  }
  return base::path::Dir(base::path::Dir(root));
}

void collectReferencedLockKeysFromValueWithExpansion(const Value& value, referencedKeySet& keys,
                                                     bool insideExpansion) {
  switch (value.kind()) {
    case Value::Kind::Object: {
      const Value::Object& obj = value.object();
      // An object with both "value" and "data" marks what lies below it as an expansion. Its own
      // "key" is still judged by the flag passed in; the "key" of an object nested in it counts as
      // a reference.
      const bool inside = insideExpansion || (obj.contains("value") && obj.contains("data"));
      for (const auto& [name, member] : obj) {
        if (name.find(':') != std::string::npos) keys.insert(name);
        if (name == "key") {
          if (insideExpansion && member.isString() && member.str().find(':') != std::string::npos) {
            keys.insert(member.str());
          }
          continue;
        }
        collectReferencedLockKeysFromValueWithExpansion(member, keys, inside);
      }
      break;
    }
    case Value::Kind::List:
      for (const Value& e : value.list()) collectReferencedLockKeysFromValueWithExpansion(e, keys, insideExpansion);
      break;
    case Value::Kind::String:
      if (value.str().find(':') != std::string::npos) keys.insert(value.str());
      break;
    default:
      break;
  }
}

base::Result<referencedKeySet> collectReferencedLockKeys(const std::string& sourceDir) {
  const std::string root = base::path::Join(sourceDir, "data");
  referencedKeySet keys;
  if (auto info = base::Stat(root); !info) {
    if (base::IsNotExist(info.error())) return keys;
    return base::Fail(info.error());
  }
  auto st = base::Walk(root, [&](const std::string& p, const base::DirEntry* e, const base::Error* err) -> base::Status {
    if (err) return base::Fail(*err);
    // A lock file is left out because its member names would be collected as references, and the
    // lock's keys would then hold themselves in place.
    if (e->is_dir() || e->name == "lock.json" || base::ToLower(base::path::Ext(e->name)) != ".json") return {};
    auto object = loadJSONObject(p);
    if (!object) return base::Fail(object.error());
    collectReferencedLockKeysFromValueWithExpansion(Value(std::move(*object)), keys, false);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return keys;
}

base::Result<const referencedKeySet*> nativeReferencedKeysCache::keys(const std::string& sourceDir) {
  std::string dir = base::path::Clean(sourceDir);
  auto it = scans_.find(dir);
  if (it == scans_.end()) {
    auto scanned = collectReferencedLockKeys(dir);
    // A failed scan is kept as well, so asking again for that directory returns the same error
    // without a second walk.
    base::Result<std::unique_ptr<referencedKeySet>> entry =
        scanned ? base::Result<std::unique_ptr<referencedKeySet>>(std::make_unique<referencedKeySet>(std::move(*scanned)))
                : base::Fail(scanned.error());
    it = scans_.emplace(std::move(dir), std::move(entry)).first;
  }
  if (!it->second) return base::Fail(it->second.error());
  return it->second->get();
}

std::pair<int64_t, int64_t> pruneLockDataToActiveRows(lockData& lock, const std::vector<Value::Object>& rows,
                                                      const referencedKeySet& referenced,
                                                      const std::set<std::string>& retired) {
  if (lock.empty()) return {0, 0};
  std::unordered_map<std::string_view, int64_t> active;
  active.reserve(rows.size());
  for (const auto& row : rows) {
    if (const std::string* key = nativeRowKey(row)) active.insert_or_assign(*key, nativeRowID(row));
  }
  int64_t pruned = 0, updated = 0;
  for (const auto& [key, id] : active) {
    auto [it, fresh] = lock.try_emplace(std::string(key), id);
    if (fresh || it->second != id) {
      it->second = id;
      ++updated;
    }
  }
  for (auto it = lock.begin(); it != lock.end();) {
    // A key without a row stays while something refers to it, unless it is retired; a key with a
    // row stays even if retired.
    if (!active.contains(it->first) && (retired.contains(it->first) || !referenced.contains(it->first))) {
      it = lock.erase(it);
      ++pruned;
    } else {
      ++it;
    }
  }
  return {pruned, updated};
}

}  // namespace kilncraft::topdata
