/*
 * Applies authored overrides to a collected dataset in memory. Each override is resolved to a row
 * by id or key, or gets a new row, and is then either patched in or used to blank the row; one
 * with "match" patches every row instead. Rows, the id and key indexes, the lock, the used ids and
 * the retired keys describe the same data, so a change to a row's key has to reach them together.
 * Overrides run in list order and see the results of earlier ones; the first error ends the run.
 * Lock changes are only flagged here, not saved.
 */
#include "topdata/collect/internal/overrides.hpp"

#include <optional>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/sugar.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// Only an id stored as an integer can match; a missing id or one of another kind gives false.
bool sameIntegerID(const Value::Object& row, int64_t id) {
  const Value* v = nativeRowMember(row, "id");
  return v != nullptr && v->isInt() && v->integer() == id;
}

// A key value that takes a row's key away: null, not a text, empty, "****".
bool clearsKey(const Value& key) {
  // The string test comes first because the other two read the text. Spaces around "****" don't
  // matter, but a key made only of spaces is not cleared.
  return !key.isString() || key.str().empty() || base::TrimSpace(key.str()) == kNullCell;
}

void eraseMetadataFields(Value::Object& row) {
  for (auto it = row.begin(); it != row.end();) it = isMetadataField(it->first) ? row.erase(it) : std::next(it);
}

// Lays the parsed metadata of `field` over the row's metadata.
base::Status mergeAuthoredMetadata(Value::Object& row, const Value& field) {
  auto meta = parseRowMetadata(&field);
  // Both parses finish before the row is touched, so a failure leaves its metadata as it was.
  if (!meta) return base::Fail(meta.error());
  if (!meta->has_value()) return {};
  auto existing = parseExistingMetadata(row);
  if (!existing) return base::Fail(existing.error());
  auto merged = mergeMetadataMaps(existing->has_value() ? &**existing : nullptr, &**meta);
  // The old fields go first because the merged result lands under the single name "meta"; any
  // other metadata field left behind would stand beside it.
  eraseMetadataFields(row);
  if (merged) row.insert_or_assign("meta", Value(std::move(*merged)));
  return {};
}

// An override may only state an id for a new keyed row when no other key
// holds it in the lock (for the feat dataset, legacy aliases of the key give
// their entries up).
base::Status explicitIDTest(nativeBaseCollection& c, const std::string& key, int64_t id) {
  // A row without a key gets no lock entry, so there is nothing to collide with.
  if (key.empty()) return {};
  for (const std::string& other : c.lockKeysHolding(id)) {
    if (other == key) continue;
    if (c.isFeat() && generatedAliasLockForKey(key, other, c.Aliases)) {
      c.Lock.erase(other);
      c.LockModified = true;
      continue;
    }
    return base::Fail(
        base::Errorf("dataset %s: override key %q id %d collides with an existing lockfile id", c.name(), key, id));
  }
  return {};
}

// The row an override creates when it finds no target; `notFound` is the
// target's error, returned when no id can be had.
base::Result<Value::Object*> createOverrideRow(nativeBaseCollection& c, const Value::Object& o,
                                               const base::Error& notFound) {
  std::string key;
  if (const Value* k = findMember(o, "key"); k != nullptr && k->isString()) key = k->str();
  std::optional<int64_t> id;
  if (const Value* stated = findMember(o, "id")) {
    auto n = asInt(*stated);
    if (!n) return base::Fail(base::Errorf("dataset %s: override id %s is not numeric", c.name(), goValueText(*stated)));
    // A key that is already locked skips the collision test, because its locked id replaces the
    // stated one below.
    if (key.empty() || !c.Lock.contains(key)) {
      if (auto st = explicitIDTest(c, key, *n); !st) return base::Fail(st.error());
      id = *n;
    }
  }
  if (!key.empty()) {
    if (auto it = c.Lock.find(key); it != c.Lock.end()) {
      // The lock wins over the stated id: with the key locked to 40 and an override that says 50,
      // the new row gets 40. This keeps a published key on its number.
      id = it->second;
    } else {
      // Only a key that is new to the lock and has no stated id draws a fresh number.
      if (!id) id = c.Used.allocate();
      c.Lock.emplace(key, *id);
      c.noteLockEntry(key);
      ++c.LockAdded;
      c.LockModified = true;
    }
  }
  // Reached without an id only when the override has neither a usable key nor a stated id. A
  // stated id without a key is enough, and such a row stays out of the lock.
  if (!id) return base::Fail(notFound);
  c.Used.add(*id);
  // The row starts with its id and key only; the caller then patches or nulls it like a row that
  // was already there.
  Value::Object row{{"id", *id}};
  if (!key.empty()) row.emplace("key", key);
  return &c.append(std::move(row), kRowSourceOverrides);
}

void nullCollectedRow(nativeBaseCollection& c, Value::Object& row) {
  // The identity is taken first, since blanking removes the key and moveSource needs both the old
  // and the new state.
  const nativeRowIdentity before = nativeIdentityOf(row);
  if (const std::string* key = nativeRowKey(row)) {
    // The lock entry goes only when it holds this row's id, so an entry that belongs to another
    // row survives. The key is retired in either case, and before nullifyOverrideRow clears the
    // row that holds its text.
    if (auto it = c.Lock.find(*key); it != c.Lock.end() && sameIntegerID(row, it->second)) {
      c.Lock.erase(it);
      c.LockModified = true;
    }
    c.Retired.insert(*key);
  }
  nullifyOverrideRow(row, c.Columns, c.KeyIndex);
  c.moveSource(before, row);
}

}  // namespace

// Accepts true, a number other than zero, and the texts "true", "1" and "yes" in any letter case
// with spaces around them. Other values, such as "on" or a list, leave the override an ordinary
// patch.
bool overrideRequestsNullRow(const Value::Object& override) {
  const Value* v = findMember(override, "null");
  if (v == nullptr) return false;
  switch (v->kind()) {
    case Value::Kind::Bool:
      return v->boolean();
    case Value::Kind::Int:
      return v->integer() != 0;
    case Value::Kind::Float:
      return v->number() != 0;
    case Value::Kind::String: {
      std::string t = base::ToLower(base::TrimSpace(v->str()));
      return t == "true" || t == "1" || t == "yes";
    }
    default:
      return false;
  }
}

void nullifyOverrideRow(Value::Object& row, const std::vector<std::string>& columns, nativeRowKeyIndex& keys) {
  if (const std::string* key = nativeRowKey(row)) {
    // The index may already point the key at a row with another id, and that entry has to stay.
    if (auto it = keys.find(*key); it != keys.end() && sameIntegerID(*it->second, nativeRowID(row))) keys.erase(it);
  }
  // The id is copied out before the clear, as it is the one member that survives. Key and metadata
  // are gone afterwards, and the columns hold the null cell.
  Value id = row["id"];
  row.clear();
  row.emplace("id", std::move(id));
  for (const auto& col : columns) row.insert_or_assign(col, kNullCell);
}

base::Result<Value::Object*> resolveOverrideTarget(std::string_view dataset, const Value::Object& override,
                                                   const nativeRowIDIndex& ids, const nativeRowKeyIndex& keys) {
  // The id decides alone when it is present, with no fallback to the key. So {"id": 12, "key":
  // "b"} targets row 12, and the patch then gives that row the key "b".
  if (const Value* id = findMember(override, "id")) {
    auto n = asInt(*id);
    if (!n) return base::Fail(base::Errorf("dataset %s: override id %s is not numeric", dataset, goValueText(*id)));
    auto it = ids.find(*n);
    if (it == ids.end()) return base::Fail(base::Errorf("dataset %s: override target id %d was not found", dataset, *n));
    return it->second;
  }
  if (const Value* key = findMember(override, "key")) {
    if (!key->isString() || key->str().empty()) {
      return base::Fail(base::Errorf("dataset %s: override key must be a string", dataset));
    }
    auto it = keys.find(key->str());
    if (it == keys.end()) {
      return base::Fail(base::Errorf("dataset %s: override target key %q was not found", dataset, key->str()));
    }
    return it->second;
  }
  return base::Fail(base::Errorf("dataset %s: override must specify id or key", dataset));
}

// Settles the key in the row, the key index and the lock together. There are four cases: no
// authored key, a cleared key, the same key, and a move to a new key. The result tells the caller
// whether the lock needs saving and which key was retired.
base::Result<overrideKeyChange> updateOverrideRowKey(std::string_view dataset, Value::Object& row,
                                                     const Value::Object& expanded, nativeRowKeyIndex& keys,
                                                     lockData& lock) {
  overrideKeyChange out;
  const Value* next = findMember(expanded, "key");
  if (next == nullptr) return out;
  const Value* old = findMember(row, "key");
  const std::string oldKey = old != nullptr && old->isString() ? old->str() : std::string();
  const int64_t id = nativeRowID(row);
  if (!oldKey.empty()) {
    if (auto it = keys.find(oldKey); it != keys.end() && sameIntegerID(*it->second, id)) keys.erase(it);
  }
  // The lock entry of the old key goes when it holds this row's id.
  auto dropOldKey = [&] {
    if (oldKey.empty()) return;
    if (auto it = lock.find(oldKey); it != lock.end() && it->second == id) lock.erase(it);
    out.LockChanged = true;
    out.Retired = oldKey;
  };
  if (clearsKey(*next)) {
    row.erase("key");
    dropOldKey();
    return out;
  }
  const std::string newKey = next->str();
  if (newKey == oldKey) {
    row.insert_or_assign("key", newKey);
    // Puts back the index entry that was erased above. A row whose key had no lock entry gains one
    // on the next line.
    keys.insert_or_assign(newKey, &row);
    if (lock.try_emplace(newKey, id).second) out.LockChanged = true;
    return out;
  }
  // Stays at -1 when no row holds the new key, which rules out the lock takeover at the end.
  int64_t holderID = -1;
  if (auto it = keys.find(newKey); it != keys.end()) {
    Value::Object& holder = *it->second;
    const Value* hid = findMember(holder, "id");
    holderID = hid != nullptr && hid->isInt() ? hid->integer() : 0;
    if (!sameIntegerID(holder, id)) {
      // Two rows can't share a key, so the present holder loses it before this row takes over the
      // index entry.
      holder.erase("key");
      out.LockChanged = true;
    }
  }
  row.insert_or_assign("key", newKey);
  keys.insert_or_assign(newKey, &row);
  dropOldKey();
  auto it = lock.find(newKey);
  if (it == lock.end()) {
    lock.emplace(newKey, id);
    out.LockChanged = true;
    return out;
  }
  if (it->second == id) return out;
  // The lock entry moves only when the row that just gave up the key is the one it names. Say row
  // 5 takes "b", locked to 9: if row 9 held "b", the entry becomes 5; if no row held it, the call
  // fails, since the key is still reserved for 9.
  if (holderID >= 0 && holderID == it->second) {
    it->second = id;
    out.LockChanged = true;
    return out;
  }
  return base::Fail(base::Errorf("dataset %s: key %q is locked to id %d and cannot be rewritten to id %d", dataset,
                                 newKey, it->second, id));
}

// Serves both entries and overrides. The order is metadata, columns, key, authoring sugar, then
// the key rule, and the other members land in the row last, so an unknown column is caught before
// the row or the lock changes.
base::Status patchCollectedRow(nativeBaseCollection& c, Value::Object& row, const Value::Object& authored,
                               rowPatchKind kind) {
  const std::string& name = c.name();
  const nativeRowIdentity before = nativeIdentityOf(row);
  // The patch is worked out beside the row, which changes only at the end.
  // It needs the row's key and metadata; the authoring sugar may look at
  // any of its members, so with sugar it starts from the whole row. Either
  // way the row ends up the same: only the members the patch holds land.
  Value::Object working;
  if (findMember(authored, "_tlk") != nullptr || findMember(authored, "inherit") != nullptr) {
    working = row;
  } else {
    for (const auto& [field, v] : row) {
      if (field == "key" || isMetadataField(field)) working.emplace_hint(working.end(), field, v);
    }
  }
  for (const auto& [field, v] : authored) {
    if (!isMetadataField(field)) continue;
    if (auto st = mergeAuthoredMetadata(working, v); !st) return base::Fail(base::Errorf("dataset %s: %w", name, st.error()));
  }
  // One flag per column, because two authored fields may resolve to the same one and only the
  // first may set it.
  std::vector<bool> authoredColumns(c.Columns.size(), false);
  for (const auto& [field, v] : authored) {
    if (field == "id" || field == "key" || field == "_tlk" || isMetadataField(field)) continue;
    // Only overrides know "match" as an instruction; in an entry it has to be a column like any
    // other field.
    if (kind == rowPatchKind::Override && field == "match") continue;
    if (isDeprecatedAuthoringOnlyField(name, field)) {
      // These fields go into the metadata of the working row and never reach the column check.
      if (auto st = setLegacyWikiMetadata(working, field, &v); !st) {
        return base::Fail(base::Errorf("dataset %s: %w", name, st.error()));
      }
      continue;
    }
    auto idx = c.Shape.columnIndex(field);
    if (!idx) {
      return base::Fail(kind == rowPatchKind::Entry
                            ? base::Errorf("dataset %s: entry field %q is not a known column", name, field)
                            : base::Errorf("dataset %s: override field %q is not a known column", name, field));
    }
    if (authoredColumns[*idx]) continue;  // an earlier field in byte order named it
    authoredColumns[*idx] = true;
    working.insert_or_assign(c.Columns[*idx], v);
  }
  // An entry's authored key is not applied: the loop above skipped it, and the working row carries
  // the row's present key instead.
  if (kind == rowPatchKind::Override) {
    if (const Value* key = findMember(authored, "key")) working.insert_or_assign("key", *key);
  }
  auto expanded = expandRowAuthoringSugar(c.Columns, authored, std::move(working), c.Dataset);
  if (!expanded) return base::Fail(expanded.error());

  // The row that holds the new key under another id gives it up.
  Value::Object* holder = nullptr;
  nativeRowIdentity holderBefore;
  if (const std::string* newKey = nativeRowKey(*expanded); newKey != nullptr && base::TrimSpace(*newKey) != kNullCell) {
    const std::string* oldKey = nativeRowKey(row);
    // The holder has to be found before updateOverrideRowKey, which points the index entry at this
    // row and strips the holder's key. Its old identity is saved now for the same reason.
    if (oldKey == nullptr || *oldKey != *newKey) {
      if (auto it = c.KeyIndex.find(*newKey); it != c.KeyIndex.end() && !sameIntegerID(*it->second, nativeRowID(row))) {
        holder = it->second;
        holderBefore = nativeIdentityOf(*holder);
      }
    }
  }
  auto change = updateOverrideRowKey(name, row, *expanded, c.KeyIndex, c.Lock);
  if (!change) return base::Fail(change.error());
  // A key the lock gained or moved is the row's key now.
  if (const std::string* key = nativeRowKey(row); key != nullptr && change->LockChanged) c.noteLockEntry(*key);
  // The key rule settled the row's key; the rest of the patched row lands,
  // walking both rows in their common order.
  auto at = row.begin();
  for (auto& [field, v] : *expanded) {
    if (field == "id" || field == "_tlk" || field == "key") continue;
    while (at != row.end() && at->first < field) ++at;
    // Works because both maps sort by field name. With A and C in the row and B and C in the
    // patch, A stays, B is inserted before C, and C is replaced.
    if (at != row.end() && at->first == field) {
      at->second = std::move(v);
    } else {
      at = row.emplace_hint(at, field, std::move(v));
    }
  }
  c.moveSource(before, row, kind == rowPatchKind::Entry ? kRowSourceEntries : std::string_view());
  // The holder lost its key, so its source record has to follow the changed identity as well.
  if (holder != nullptr) c.moveSource(holderBefore, *holder);
  if (change->LockChanged) c.LockModified = true;
  if (!change->Retired.empty()) c.Retired.insert(std::move(change->Retired));
  return {};
}

base::Status applyOverride(nativeBaseCollection& c, const Value& override, std::string_view module, size_t index,
                           bool global) {
  const std::string& name = c.name();
  if (!override.isObject()) {
    return base::Fail(base::Errorf("dataset %s: override %d in %s must be an object", name, index, module));
  }
  const Value::Object& o = override.object();
  if (const Value* match = findMember(o, "match")) {
    // "all" is the only match value, in any letter case, and only a global module may use it. Such
    // an override is never resolved to a single target.
    if (!match->isString() || !base::EqualFold(base::TrimSpace(match->str()), "all")) {
      return base::Fail(base::Errorf("dataset %s: override %d in %s has unsupported match value %s", name, index,
                                     module, goValueText(*match)));
    }
    if (!global) {
      return base::Fail(base::Errorf(
          "dataset %s: override %d in %s uses match, which is only supported in global.json", name, index, module));
    }
    for (Value::Object& row : c.Rows) {
      // A failure stops at that row, with the rows before it already patched.
      if (auto st = patchCollectedRow(c, row, o, rowPatchKind::Override); !st) return st;
    }
    return {};
  }
  if (c.isFeat()) {
    // A key may take its explicit id over from a legacy alias in the lock.
    const Value* key = findMember(o, "key");
    const Value* stated = findMember(o, "id");
    if (key != nullptr && key->isString() && !key->str().empty() && stated != nullptr) {
      if (auto locked = c.Lock.find(key->str()); locked != c.Lock.end()) {
        auto n = asInt(*stated);
        if (!n) return base::Fail(base::Errorf("dataset %s: override id %s is not numeric", name, goValueText(*stated)));
        // Say the key is locked to 10, a legacy alias holds 20, and the override states 20.
        // Dropping the key's entry lets createOverrideRow or the key rule lock it to 20; otherwise
        // the old 10 would win.
        if (*n != locked->second && generatedCanonicalLockCanMove(key->str(), *n, c.lockKeysHolding(*n), c.Aliases)) {
          c.Lock.erase(locked);
          c.LockModified = true;
        }
      }
    }
  }
  auto target = resolveOverrideTarget(name, o, c.IDIndex, c.KeyIndex);
  if (!target) {
    const base::Error notFound = target.error();
    // Any failed lookup leads here, not just a missing row. An id that isn't numeric fails again
    // with the same message, and an unusable key without an id returns the lookup's own error.
    target = createOverrideRow(c, o, notFound);
  }
  if (!target) return base::Fail(target.error());
  // A null request makes the override's other fields irrelevant. It also works on a row created
  // just above, which leaves a blank row at that id.
  if (overrideRequestsNullRow(o)) {
    nullCollectedRow(c, **target);
    return {};
  }
  return patchCollectedRow(c, **target, o, rowPatchKind::Override);
}

base::Status applyModuleOverrides(nativeBaseCollection& c, const nativeGeneratedModule& module, bool global) {
  const Value* overrides = findMember(module.Data, "overrides");
  // A module without overrides is fine and changes nothing.
  if (overrides == nullptr) return {};
  if (!overrides->isList()) {
    return base::Fail(base::Errorf("dataset %s: overrides in %s must be an array", c.name(), module.Name));
  }
  const Value::List& list = overrides->list();
  for (size_t i = 0; i < list.size(); ++i) {
    // The index in error messages counts from zero.
    if (auto st = applyOverride(c, list[i], module.Name, i, global); !st) return st;
  }
  return {};
}

}  // namespace kilncraft::topdata
