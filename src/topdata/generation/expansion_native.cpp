#include "topdata/generation/expansion_native.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/compiler/native_lockfile.hpp"
#include "topdata/compiler/native_plain.hpp"
#include "topdata/compiler/native_rows.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kFirstNullRow = "first_null_row";

// A row's name in messages: its key, else "<dataset>:id:<id>".
std::string rowIdentity(const nativeCollectedDataset& d, const Value::Object& row) {
  if (const std::string* key = nativeRowKey(row)) return *key;
  return base::Sprintf("%s:id:%d", d.Dataset.Name, nativeRowID(row));
}

// The id an injected row states: an integer, a number truncated toward
// zero, or a decimal text; anything else is no id.
std::optional<int64_t> statedRowID(const Value::Object& row) {
  const Value* id = findMember(row, "id");
  if (id == nullptr || !(id->isInt() || id->isFloat() || id->isString())) return std::nullopt;
  auto n = asInt(*id);
  if (!n) return std::nullopt;
  return *n;
}

// What the merge knows of one target, built when it is first reached and
// kept for the rest of the merge: rows and lock entries are only added, so
// the used ids only grow and the next free id never moves back.
struct targetState {
  bool ready = false;
  lockData onDisk;                               // the lockfile as saved; unreadable counts as empty
  nativeUsedIDs used;                            // lock ids and row ids
  std::unordered_set<int64_t> rowIDs;            // ids rows hold
  std::unordered_map<int64_t, int64_t> lockIDs;  // id -> lock entries holding it
  std::unordered_set<std::string> known;         // keys rows hold
  bool changed = false;                          // the lock gained an entry
  bool grown = false;                            // a row was appended
};

class expansionMerger {
 public:
  expansionMerger(std::vector<nativeCollectedDataset>& datasets, nativeReferencedKeysCache* cache)
      : datasets_(datasets), cache_(cache != nullptr ? cache : &ownCache_), states_(datasets.size()) {
    for (size_t i = 0; i < datasets.size(); ++i) {
      index_.insert_or_assign(datasets[i].Dataset.Name, i);
      index_.insert_or_assign(datasets[i].Dataset.OutputName, i);
    }
  }

  // Every expansion field of the row at (dataset, row), in field order.
  base::Status mergeSource(size_t di, size_t ri) {
    for (const std::string& field : expansionFields(datasets_[di].Rows[ri])) {
      // Rows may be appended to this very dataset below: take the row anew
      // for each field, and move the expansion out before injecting.
      Value::Object& row = datasets_[di].Rows[ri];
      Value expansion = std::move(row.find(field)->second);
      auto parts = extractExpansionData(expansion);
      if (!parts) {
        return base::Fail(base::Errorf("dataset %s: row %s field %s: %w", datasets_[di].Dataset.Name,
                                       rowIdentity(datasets_[di], row), field, parts.error()));
      }
      row.find(field)->second = std::move(parts->CellValue);
      for (auto& [name, rows] : parts->Rows) {
        if (auto st = injectInto(name, rows); !st) return st;
      }
    }
    return {};
  }

  // Sorts the grown targets by id and prunes the locks that gained entries.
  base::Status finish() {
    for (size_t ti = 0; ti < datasets_.size(); ++ti) {
      if (states_[ti].grown) datasets_[ti].Rows = sortRowsByID(std::move(datasets_[ti].Rows));
    }
    for (size_t ti = 0; ti < datasets_.size(); ++ti) {
      if (!states_[ti].changed) continue;
      if (auto st = pruneTarget(ti); !st) return st;
    }
    return {};
  }

 private:
  base::Status injectInto(const std::string& name, const std::vector<const Value::Object*>& rows) {
    auto it = index_.find(name);
    if (it == index_.end() && !name.ends_with(".2da")) it = index_.find(name + ".2da");
    if (it == index_.end()) return base::Fail(base::Errorf("expansion targets unknown dataset %q", name));
    const size_t ti = it->second;
    if (auto st = prepare(ti, name); !st) return st;
    for (const Value::Object* row : rows) {
      if (auto st = injectRow(ti, name, *row); !st) return st;
    }
    return {};
  }

  base::Status prepare(size_t ti, std::string_view name) {
    targetState& s = states_[ti];
    if (s.ready) return {};
    nativeCollectedDataset& t = datasets_[ti];
    if (t.Dataset.LockPath.empty()) {
      // A plain dataset whose rows all state their ids has no lock yet: it
      // takes its directory's lock.json, as one with new keys would.
      if (t.Dataset.RootPath.empty()) {
        return base::Fail(base::Errorf("expansion into %s: target dataset %s has no lockfile", name, t.Dataset.Name));
      }
      t.Dataset.LockPath = base::path::Join(t.Dataset.RootPath, "lock.json");
    }
    if (auto disk = loadLockfile(t.Dataset.LockPath)) s.onDisk = std::move(*disk);
    s.used = nativeUsedIDs(t.Dataset.RowGenerationMinRow);
    for (const auto& [key, id] : t.LockData) {
      s.used.add(id);
      ++s.lockIDs[id];
    }
    s.rowIDs.reserve(t.Rows.size());
    s.known.reserve(t.Rows.size());
    for (const Value::Object& row : t.Rows) {
      const int64_t id = nativeRowID(row);
      s.used.add(id);
      s.rowIDs.insert(id);
      if (const std::string* key = nativeRowKey(row)) s.known.insert(*key);
    }
    s.ready = true;
    return {};
  }

  void addLockEntry(size_t ti, const std::string& key, int64_t id) {
    datasets_[ti].LockData.emplace(key, id);
    ++states_[ti].lockIDs[id];
    states_[ti].used.add(id);
    datasets_[ti].LockModified = true;
    states_[ti].changed = true;
  }

  // Whether the lock gives `id` to a key other than `key`.
  bool lockedForAnother(size_t ti, const std::string& key, int64_t id) const {
    auto held = states_[ti].lockIDs.find(id);
    if (held == states_[ti].lockIDs.end()) return false;
    auto own = datasets_[ti].LockData.find(key);
    return held->second - (own != datasets_[ti].LockData.end() && own->second == id ? 1 : 0) > 0;
  }

  base::Status injectRow(size_t ti, std::string_view name, const Value::Object& src) {
    nativeCollectedDataset& t = datasets_[ti];
    targetState& s = states_[ti];
    std::optional<int64_t> id = statedRowID(src);
    const Value* keyValue = findMember(src, "key");
    const std::string key = keyValue != nullptr && keyValue->isString() ? keyValue->str() : std::string();
    if (base::TrimSpace(key).empty()) {
      return base::Fail(base::Errorf("expansion into %s: injected rows must specify key", name));
    }
    for (const auto& [member, value] : src) {
      if (isExpansionValue(value)) {
        return base::Fail(base::Errorf("expansion into %s: injected row %q holds expansion data", name, key));
      }
    }
    if (auto locked = t.LockData.find(key); locked != t.LockData.end()) {
      id = locked->second;
    } else if (auto saved = s.onDisk.find(key); saved != s.onDisk.end() && t.Dataset.RowGeneration != kFirstNullRow) {
      id = saved->second;
      addLockEntry(ti, key, *id);
    }
    if (!s.known.insert(key).second) return {};
    if (id) {
      if (s.rowIDs.contains(*id) || lockedForAnother(ti, key, *id)) {
        return base::Fail(base::Errorf("expansion into %s: row id %d already exists", name, *id));
      }
      s.used.add(*id);
    } else {
      id = s.used.allocate();
    }
    s.rowIDs.insert(*id);
    if (!t.LockData.contains(key)) {
      addLockEntry(ti, key, *id);
      ++t.LockAdded;
    }
    t.Rows.push_back(injectedRow(t, src, *id, key));
    s.grown = true;
    return {};
  }

  // The new row: the id, every member but "id" (one naming a column in
  // another case under the column's spelling, the first in byte order
  // winning), the key as written.
  static Value::Object injectedRow(const nativeCollectedDataset& t, const Value::Object& src, int64_t id,
                                   const std::string& key) {
    Value::Object row;
    row.emplace("id", id);
    for (const auto& [member, value] : src) {
      if (member == "id" || member == "key") continue;
      auto column = canonicalColumn(t.Columns, member);
      row.try_emplace(column ? *column : member, value);
    }
    row.insert_or_assign("key", key);
    return row;
  }

  base::Status pruneTarget(size_t ti) {
    nativeCollectedDataset& t = datasets_[ti];
    auto referenced = cache_->keys(nativeDatasetSourceDir(t.Dataset));
    if (!referenced) {
      return base::Fail(base::Errorf("dataset %s: collect referenced keys: %w", t.Dataset.Name, referenced.error()));
    }
    // Plain datasets of one directory share its lock.json, so the target's
    // lock data holds its neighbours' keys too: those stay, or saving the
    // shared file would drop them.
    std::vector<std::pair<std::string, int64_t>> neighbours;
    for (size_t i = 0; i < datasets_.size(); ++i) {
      if (i == ti || datasets_[i].Dataset.LockPath != t.Dataset.LockPath) continue;
      for (const Value::Object& row : datasets_[i].Rows) {
        const std::string* key = nativeRowKey(row);
        if (key == nullptr) continue;
        if (auto it = t.LockData.find(*key); it != t.LockData.end()) neighbours.emplace_back(*key, it->second);
      }
    }
    auto [pruned, updated] = pruneLockDataToActiveRows(t.LockData, t.Rows, **referenced, t.RetiredKeys);
    for (auto& [key, id] : neighbours) {
      if (t.LockData.try_emplace(std::move(key), id).second) --pruned;
    }
    if (pruned > 0 || updated > 0) {
      t.LockPruned += pruned;
      t.LockModified = true;
    }
    return {};
  }

  std::vector<nativeCollectedDataset>& datasets_;
  nativeReferencedKeysCache ownCache_;  // when the caller shares none
  nativeReferencedKeysCache* cache_;
  std::vector<targetState> states_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace

bool isExpansionValue(const Value& value) {
  return value.isObject() && value.find("value") != nullptr && value.find("data") != nullptr;
}

std::vector<std::string> expansionFields(const Value::Object& row) {
  std::vector<std::string> out;
  for (const auto& [field, value] : row) {
    if (isExpansionValue(value)) out.push_back(field);
  }
  return out;
}

base::Result<expansionData> extractExpansionData(const Value& expansion) {
  expansionData out;
  const Value* value = expansion.find("value");
  switch (value == nullptr ? Value::Kind::Null : value->kind()) {
    case Value::Kind::Null:
      out.CellValue = std::string(kNullCell);
      break;
    case Value::Kind::List:
    case Value::Kind::Object:
      return base::Fail("expansion value must be text, a number, a boolean or null");
    default:
      out.CellValue = *value;
      break;
  }
  const Value* data = expansion.find("data");
  if (data == nullptr || !data->isObject()) return out;
  for (const auto& [target, member] : data->object()) {
    if (member.isObject()) {
      out.Rows[target].push_back(&member.object());
    } else if (member.isList()) {
      auto& rows = out.Rows[target];
      for (const Value& e : member.list()) {
        if (e.isObject()) rows.push_back(&e.object());
      }
    }
  }
  return out;
}

base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets,
                                                                     nativeReferencedKeysCache* cache) {
  // Every source is known before anything is injected, so an injected row
  // is never a source itself.
  std::vector<std::pair<size_t, size_t>> sources;
  for (size_t di = 0; di < datasets.size(); ++di) {
    const auto& rows = datasets[di].Rows;
    for (size_t ri = 0; ri < rows.size(); ++ri) {
      for (const auto& [field, value] : rows[ri]) {
        if (isExpansionValue(value)) {
          sources.emplace_back(di, ri);
          break;
        }
      }
    }
  }
  if (sources.empty()) return datasets;
  expansionMerger merger(datasets, cache);
  for (const auto& [di, ri] : sources) {
    if (auto st = merger.mergeSource(di, ri); !st) return base::Fail(st.error());
  }
  if (auto st = merger.finish(); !st) return base::Fail(st.error());
  return datasets;
}

}  // namespace kilncraft::topdata
