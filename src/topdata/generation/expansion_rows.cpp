#include "topdata/generation/internal/expansion_rows.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "base/text.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/collect.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/generation/generation.hpp"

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

// Who holds an id in a target: rows, lock entries.
struct idHolders {
  int32_t rows = 0;
  int32_t locks = 0;
};

// The holders of each id. Ids are mostly small and dense, so they index a
// vector; far-off and negative ids go to a map, which keeps the vector no
// larger than twice the dense range.
class idTable {
 public:
  void reserve(size_t n) { dense_.reserve(n); }
  idHolders& operator[](int64_t id) {
    if (id >= 0 && static_cast<uint64_t>(id) < 2 * dense_.size() + kDenseSlack) {
      const auto at = static_cast<size_t>(id);
      if (at >= dense_.size()) dense_.resize(std::max(at + 1, dense_.size() + dense_.size() / 2));
      return dense_[at];
    }
    return sparse_[id];
  }
  // The holders of `id`, or null when nothing holds it.
  const idHolders* find(int64_t id) const {
    const idHolders* h = nullptr;
    if (id >= 0 && static_cast<uint64_t>(id) < dense_.size()) {
      h = &dense_[static_cast<size_t>(id)];
    } else if (auto it = sparse_.find(id); it != sparse_.end()) {
      h = &it->second;
    }
    return h != nullptr && (h->rows > 0 || h->locks > 0) ? h : nullptr;
  }

 private:
  static constexpr uint64_t kDenseSlack = 4096;
  std::vector<idHolders> dense_;
  std::unordered_map<int64_t, idHolders> sparse_;
};

// What the merge knows of one key of a target.
struct keyState {
  bool row = false;              // a row holds the key
  int32_t base = -1;             // its place among the target's own row keys, if one
  std::optional<int64_t> lock;   // the lock's id for it
};

// The keys of one target and what the merge knows of each. Entries sit side
// by side in one vector and are found through a power-of-two array of entry
// numbers (linear probing), so the table is two blocks to fill and to free
// rather than one node per key. A key is a view of text that stays in place.
class keyTable {
 public:
  void reserve(size_t n) {
    entries_.reserve(n);
    if (slotsFor(n) > slots_.size()) rehash(slotsFor(n));
  }
  // The state of `key`, entered blank when missing, and the view the table
  // holds for it. Valid until the next key is entered.
  std::pair<std::string_view, keyState&> operator[](std::string_view key) {
    const size_t hash = std::hash<std::string_view>{}(key);
    size_t at = probe(key, hash);
    if (slots_.empty() || slots_[at] == 0) {
      if (slotsFor(entries_.size() + 1) > slots_.size()) {
        rehash(slotsFor(entries_.size() + 1));
        at = probe(key, hash);
      }
      entries_.push_back({key, hash, {}});
      slots_[at] = static_cast<uint32_t>(entries_.size());
    }
    entry& e = entries_[slots_[at] - 1];
    return {e.key, e.state};
  }
  // The state of `key`, or null when the table lacks it.
  const keyState* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const uint32_t n = slots_[probe(key, std::hash<std::string_view>{}(key))];
    return n == 0 ? nullptr : &entries_[n - 1].state;
  }

 private:
  struct entry {
    std::string_view key;
    size_t hash;
    keyState state;
  };
  // Slots for `n` keys: at most half of them used.
  static size_t slotsFor(size_t n) { return std::bit_ceil(std::max<size_t>(16, 2 * n)); }
  // The slot holding `key`, else the empty slot where it would go.
  size_t probe(std::string_view key, size_t hash) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint32_t n = slots_[at];
      if (n == 0) return at;
      const entry& e = entries_[n - 1];
      if (e.hash == hash && e.key == key) return at;
    }
  }
  void rehash(size_t slots) {
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t at = entries_[i].hash & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<entry> entries_;
  std::vector<uint32_t> slots_;  // entry number + 1, 0 when empty
};

// What the merge knows of one target, built when it is first reached and
// kept for the rest of the merge: rows and lock entries are only added, so
// the used ids only grow and the next free id never moves back.
struct targetState {
  bool ready = false;
  bool changed = false;   // the lock gained an entry
  bool unsorted = false;  // the rows need sorting by id
  lockData onDisk;        // the lockfile as saved; unreadable counts as empty
  idTable ids;            // every used id
  int64_t next = 0;       // no id from the minimum row up to it is free
  int64_t lastRowID = 0;  // the id of the last row
  // Every key of the rows and the lock, as views of texts that stay in
  // place: the lock's keys, and the rows' own "key" members, which move
  // with their rows (a row's members live in its map's nodes).
  keyTable keys;
  // The keys of the rows the target had before the merge, each with the id
  // its row gets in the lock: of rows sharing a key, the one sorting last
  // by id (the later one on a tie).
  std::vector<std::pair<std::string_view, int64_t>> baseKeys;
  // The lock's keys before the merge that no row held then.
  std::vector<std::string_view> rowless;
  // Lock entries the merge made, entered into the lock data at the end in
  // one ordered pass.
  std::vector<std::pair<std::string_view, int64_t>> added;

  int64_t allocate() {
    while (ids.find(next) != nullptr) ++next;
    return next;
  }
};

static_assert(std::is_nothrow_move_constructible_v<Value::Object>,
              "rows must move without copying their members, or the views of their keys dangle");

class expansionMerger {
 public:
  expansionMerger(std::vector<nativeCollectedDataset>& datasets, nativeReferencedKeysCache* cache)
      : datasets_(datasets),
        cache_(cache != nullptr ? cache : &ownCache_),
        states_(datasets.size()) {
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
      for (auto& [name, rows] : parts->Targets) {
        if (auto st = injectInto(name, rows); !st) return st;
      }
    }
    return {};
  }

  // Sorts the grown targets by id and prunes the locks that gained entries.
  // Each target's rows and lock data are its own: they are put in order side
  // by side.
  base::Status finish() {
    base::RunPool(datasets_.size(), base::FileWorkers(), [&](size_t ti) {
      if (states_[ti].unsorted) datasets_[ti].Rows = sortedRowsByID(std::move(datasets_[ti].Rows));
      enterAddedLockEntries(ti);
    });
    for (size_t ti = 0; ti < datasets_.size(); ++ti) {
      if (!states_[ti].changed) continue;
      if (auto st = pruneTarget(ti); !st) return st;
    }
    return {};
  }

 private:
  static constexpr size_t kUnknown = static_cast<size_t>(-1);

  // The dataset a target name reaches: its name or output name, else the
  // name with ".2da" appended unless it ends so already.
  size_t resolve(std::string_view name) {
    if (auto hit = resolved_.find(name); hit != resolved_.end()) return hit->second;
    auto it = index_.find(name);
    if (it == index_.end() && !name.ends_with(".2da")) it = index_.find(std::string(name) + ".2da");
    const size_t ti = it == index_.end() ? kUnknown : it->second;
    resolved_.emplace(std::string(name), ti);
    return ti;
  }

  base::Status injectInto(std::string_view name, const std::vector<Value::Object*>& rows) {
    const size_t ti = resolve(name);
    if (ti == kUnknown) return base::Fail(base::Errorf("expansion targets unknown dataset %q", name));
    if (auto st = prepare(ti, name); !st) return st;
    for (Value::Object* row : rows) {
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
    s.next = t.Dataset.RowGenerationMinRow;
    // The targets grow as rows come: counting the rows each source brings
    // beforehand took a walk through every source row of its own.
    s.ids.reserve(t.LockData.size() + t.Rows.size());
    s.keys.reserve(t.LockData.size() + t.Rows.size());
    for (const auto& [key, id] : t.LockData) {
      ++s.ids[id].locks;
      s.keys[key].second.lock = id;
    }
    for (size_t i = 0; i < t.Rows.size(); ++i) {
      const int64_t id = nativeRowID(t.Rows[i]);
      ++s.ids[id].rows;
      if (i > 0 && id < s.lastRowID) s.unsorted = true;
      s.lastRowID = id;
      const std::string* key = nativeRowKey(t.Rows[i]);
      if (key == nullptr) continue;
      keyState& k = s.keys[*key].second;
      k.row = true;
      if (k.base < 0) {
        k.base = static_cast<int32_t>(s.baseKeys.size());
        s.baseKeys.emplace_back(*key, id);
      } else if (id >= s.baseKeys[k.base].second) {
        s.baseKeys[k.base] = {*key, id};
      }
    }
    for (const auto& [key, id] : t.LockData) {
      if (!s.keys.find(key)->row) s.rowless.push_back(key);
    }
    s.ready = true;
    return {};
  }

  void addLockEntry(size_t ti, keyState& k, std::string_view key, int64_t id) {
    targetState& s = states_[ti];
    k.lock = id;
    ++s.ids[id].locks;
    s.added.emplace_back(key, id);
    s.changed = true;
    datasets_[ti].LockModified = true;
  }

  base::Status injectRow(size_t ti, std::string_view name, Value::Object& src) {
    nativeCollectedDataset& t = datasets_[ti];
    targetState& s = states_[ti];
    std::optional<int64_t> id = statedRowID(src);
    const Value* keyValue = findMember(src, "key");
    if (keyValue == nullptr || !keyValue->isString() || base::TrimSpace(keyValue->str()).empty()) {
      return base::Fail(base::Errorf("expansion into %s: injected rows must specify key", name));
    }
    const std::string& key = keyValue->str();
    for (const auto& [member, value] : src) {
      if (isExpansionValue(value)) {
        return base::Fail(base::Errorf("expansion into %s: injected row %q holds expansion data", name, key));
      }
    }
    // A key met for the first time is entered as a view of the row's own
    // text, which moves with the row below (a new key is never passed
    // over); a known key keeps the view it has, which stays valid.
    auto [stableKey, k] = s.keys[key];
    if (k.lock) {
      id = k.lock;
    } else if (auto saved = s.onDisk.find(key); saved != s.onDisk.end() && t.Dataset.RowGeneration != kFirstNullRow) {
      id = saved->second;
      addLockEntry(ti, k, stableKey, *id);
    }
    if (k.row) return {};
    k.row = true;
    if (id) {
      const idHolders* held = s.ids.find(*id);
      if (held != nullptr && (held->rows > 0 || held->locks - (k.lock == id ? 1 : 0) > 0)) {
        return base::Fail(base::Errorf("expansion into %s: row id %d already exists", name, *id));
      }
    } else {
      id = s.allocate();
    }
    ++s.ids[*id].rows;
    if (!k.lock) {
      addLockEntry(ti, k, stableKey, *id);
      ++t.LockAdded;
    }
    if (!t.Rows.empty() && *id < s.lastRowID) s.unsorted = true;
    s.lastRowID = *id;
    t.Rows.push_back(takeRow(t.Columns, src, *id));
    return {};
  }

  // Enters the lock entries the merge made into the target's lock data:
  // both in key order, merged in one pass.
  void enterAddedLockEntries(size_t ti) {
    auto& added = states_[ti].added;
    if (added.empty()) return;
    std::sort(added.begin(), added.end());
    lockData& lock = datasets_[ti].LockData;
    lockData merged;
    auto a = added.begin();
    while (!lock.empty()) {
      auto node = lock.extract(lock.begin());
      for (; a != added.end() && a->first < node.key(); ++a) merged.emplace_hint(merged.end(), a->first, a->second);
      merged.insert(merged.end(), std::move(node));
    }
    for (; a != added.end(); ++a) merged.emplace_hint(merged.end(), a->first, a->second);
    lock = std::move(merged);
    added.clear();
  }

  // The injected row, moved out of `src`, as the target's row: "id" the
  // given id, "key" as written, a member naming a column in another case
  // under the column's spelling, and of two members naming one column only
  // the first in byte order.
  Value::Object takeRow(const std::vector<std::string>& columns, Value::Object& src, int64_t id) {
    claimed_.assign(columns.size(), 0);
    for (auto it = src.begin(); it != src.end();) {
      const std::string& member = it->first;
      std::optional<size_t> column;
      if (member != "id" && member != "key") column = canonicalColumnIndex(columns, member);
      if (!column) {
        ++it;
      } else if (claimed_[*column] != 0) {
        it = src.erase(it);
      } else {
        claimed_[*column] = 1;
        if (member == columns[*column]) {
          ++it;
          continue;
        }
        auto node = src.extract(it++);
        node.key() = columns[*column];
        renamed_.push_back(std::move(node));
      }
    }
    // No member holds a renamed one's name: a member of that exact name
    // was claimed by it or claimed it, and then left.
    for (auto& node : renamed_) src.insert(std::move(node));
    renamed_.clear();
    src.insert_or_assign("id", id);
    return std::move(src);
  }

  // Prunes the target's lock as pruneLockDataToActiveRows would over all
  // its rows, looking only at what the merge did not settle itself: every
  // injected row's key holds its row's id already, and every key the merge
  // entered has a row, so only the target's own row keys may need their
  // ids, and only keys of the lock before the merge that no row held may
  // leave it.
  base::Status pruneTarget(size_t ti) {
    nativeCollectedDataset& t = datasets_[ti];
    targetState& s = states_[ti];
    auto referenced = cache_->keys(nativeDatasetSourceDir(t.Dataset));
    if (!referenced) {
      return base::Fail(base::Errorf("dataset %s: collect referenced keys: %w", t.Dataset.Name, referenced.error()));
    }
    int64_t pruned = 0, updated = 0;
    for (const auto& [key, id] : s.baseKeys) {
      auto [it, fresh] = t.LockData.try_emplace(std::string(key), id);
      if (fresh || it->second != id) {
        it->second = id;
        ++updated;
      }
    }
    std::unordered_set<std::string_view> leaving;
    for (const std::string_view key : s.rowless) {
      if (s.keys.find(key)->row) continue;  // an injected row took it
      if (t.RetiredKeys.contains(std::string(key)) || !(*referenced)->contains(std::string(key))) leaving.insert(key);
    }
    // Plain datasets of one directory share its lock.json, so the target's
    // lock data holds its neighbours' keys too: those stay, or saving the
    // shared file would drop them.
    for (size_t i = 0; i < datasets_.size() && !leaving.empty(); ++i) {
      if (i == ti || datasets_[i].Dataset.LockPath != t.Dataset.LockPath) continue;
      for (const Value::Object& row : datasets_[i].Rows) {
        if (const std::string* key = nativeRowKey(row)) leaving.erase(*key);
      }
    }
    for (const std::string_view key : leaving) {
      t.LockData.erase(std::string(key));
      ++pruned;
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
  std::map<std::string, size_t, std::less<>> index_;     // dataset and output names
  std::map<std::string, size_t, std::less<>> resolved_;  // target names as written
  std::vector<char> claimed_;                            // takeRow: columns already written
  std::vector<Value::Object::node_type> renamed_;        // takeRow: members under a new name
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

base::Result<expansionData> extractExpansionData(Value& expansion) {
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
  Value* data = expansion.find("data");
  if (data == nullptr || !data->isObject()) return out;
  out.Targets.reserve(data->object().size());
  for (auto& [target, member] : data->object()) {
    if (member.isObject()) {
      out.Targets.push_back({target, {&member.object()}});
    } else if (member.isList()) {
      auto& rows = out.Targets.emplace_back(expansionTarget{target, {}}).Rows;
      rows.reserve(member.list().size());
      for (Value& e : member.list()) {
        if (e.isObject()) rows.push_back(&e.object());
      }
    }
  }
  return out;
}

base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets,
                                                                     nativeReferencedKeysCache* cache) {
  // Every source is known before anything is injected, so an injected row
  // is never a source itself. The rows are looked through dataset by
  // dataset side by side (most hold no expansion at all).
  std::vector<std::vector<size_t>> sourceRows(datasets.size());
  base::RunPool(datasets.size(), base::FileWorkers(), [&](size_t di) {
    const auto& rows = datasets[di].Rows;
    for (size_t ri = 0; ri < rows.size(); ++ri) {
      for (const auto& [field, value] : rows[ri]) {
        if (isExpansionValue(value)) {
          sourceRows[di].push_back(ri);
          break;
        }
      }
    }
  });
  std::optional<expansionMerger> merger;
  for (size_t di = 0; di < datasets.size(); ++di) {
    for (const size_t ri : sourceRows[di]) {
      if (!merger) merger.emplace(datasets, cache);
      if (auto st = merger->mergeSource(di, ri); !st) return base::Fail(st.error());
    }
  }
  if (!merger) return datasets;
  if (auto st = merger->finish(); !st) return base::Fail(st.error());
  return datasets;
}

}  // namespace kilncraft::topdata
