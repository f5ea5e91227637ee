/*
 * Runs the item property, damage type and racial type registries in turn and holds the helpers for
 * working with them: opening a registry directory with its lock, assigning row ids, and reading or
 * formatting fields. For ids, keys are checked first, locked ids are taken over next, and the
 * remaining keys get the lowest free numbers. The id helpers change the caller's lock data in
 * memory and leave saving to the caller.
 */
#include "topdata/collect/internal/registry_datasets.hpp"

#include <cmath>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/collect/internal/damagetypes_registry.hpp"
#include "topdata/collect/internal/itemprops_registry.hpp"
#include "topdata/collect/internal/racialtypes_registry.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// A float's registry text: the integer it holds exactly, else its shortest
// plain decimal.
void appendRegistryFloat(std::string& out, double v) {
  // The upper bound is exclusive because 2^63 itself does not fit an int64_t and the cast would be
  // undefined. NaN fails the first comparison and infinity the range, so neither is cast. 3.0
  // gives "3" and 2.5 gives "2.5".
  if (v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    out += std::to_string(static_cast<int64_t>(v));
    return;
  }
  base::AppendFloat(out, v, 'f', -1);
}

// The structural copy of a JSON round trip; false when `v` holds a float
// JSON cannot write.
bool copyAsJSON(const Value& v, Value& out) {
  // A false from any depth ends the walk and leaves `out` partly filled, so a caller must discard
  // it then.
  switch (v.kind()) {
    case Value::Kind::Int:
      // Integers turn into doubles, as JSON numbers do in such a round trip; beyond 2^53 they can
      // lose their last digits, so 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(v.integer());
      return true;
    case Value::Kind::Float:
      out = v.number();
      return std::isfinite(v.number());
    case Value::Kind::List: {
      Value::List list;
      list.reserve(v.list().size());
      for (const Value& e : v.list()) {
        if (!copyAsJSON(e, list.emplace_back())) return false;
      }
      out = std::move(list);
      return true;
    }
    case Value::Kind::Object: {
      Value::Object obj;
      for (const auto& [name, e] : v.object()) {
        if (!copyAsJSON(e, obj.emplace_hint(obj.end(), name, nullptr)->second)) return false;
      }
      out = std::move(obj);
      return true;
    }
    default:
      out = v;
      return true;
  }
}

// The next id at or after `from` that `reserved` lacks.
int64_t nextFreeID(const std::set<int64_t>& reserved, int64_t from) {
  // The set is sorted, so the walk ends at the first gap: with 0, 1 and 3 reserved, a search from
  // 0 gives 2 and one from 3 gives 4.
  for (auto it = reserved.lower_bound(from); it != reserved.end() && *it == from; ++it) ++from;
  return from;
}

}  // namespace

base::Result<std::vector<nativeCollectedDataset>> collectGeneratedRegistryDatasets(const std::string& dataDir,
                                                                                   bool save) {
  std::vector<nativeCollectedDataset> out;
  for (auto collect :
       {collectItempropsRegistryDatasets, collectDamagetypesRegistryDatasets, collectRacialtypesRegistryDatasets}) {
    // An error drops the datasets gathered so far, but a lock that an earlier registry has already
    // written stays written.
    auto ds = collect(dataDir, save);
    if (!ds) return base::Fail(ds.error());
    for (auto& d : *ds) out.push_back(std::move(d));
  }
  return out;
}

base::Result<std::optional<registryLocation>> openRegistry(const std::string& dataDir, std::string_view name) {
  registryLocation r;
  r.RootPath = base::path::Join(dataDir, name, "registry");
  auto info = base::Stat(r.RootPath);
  if (!info) {
    // Only a path that does not exist counts as "no registry"; any other failure to read it is
    // reported, so an unreadable registry is not mistaken for an absent one.
    if (base::IsNotExist(info.error())) return std::nullopt;
    return base::Fail(info.error());
  }
  if (!info->is_dir()) return base::Fail(base::Errorf("%s registry root must be a directory: %s", name, r.RootPath));
  r.LockPath = base::path::Join(r.RootPath, "lock.json");
  auto lock = loadLockfile(r.LockPath);
  if (!lock) return base::Fail(lock.error());
  r.LockData = std::move(*lock);
  return r;
}

nativeCollectedDataset newGeneratedDataset(std::string name, std::string output, std::vector<std::string> columns,
                                           std::vector<Value::Object> rows) {
  nativeCollectedDataset d;
  d.Dataset.Kind = std::string(kNativeDatasetPlain);
  // Has to read `name` before the next line moves it away.
  d.Dataset.Spec = specForDataset(name);
  d.Dataset.Name = std::move(name);
  d.Dataset.OutputName = std::move(output);
  d.Columns = std::move(columns);
  d.Rows = std::move(rows);
  return d;
}

base::Result<std::string> registryRowKey(const Value::Object& row, std::string_view prefix) {
  std::string key = stringField(row, "key");
  if (key.empty()) return base::Fail("registry row is missing key");
  if (!key.starts_with(prefix)) return base::Fail(base::Errorf("registry key %q must use prefix %q", key, prefix));
  return key;
}

// Numbers the keys in list order. With 0, 1 and 3 reserved, three new keys get 2, 4 and 5.
void giveFreeRegistryIDs(const std::vector<std::string>& keys, lockData& lock, std::set<int64_t>& reserved,
                         registryIDAssignment& out) {
  // Every id below the cursor is reserved, and reservations only grow, so
  // the search for the lowest free id goes on from where it stopped.
  int64_t next = nextFreeID(reserved, 0);
  for (const std::string& key : keys) {
    // Skips keys that kept their locked id and also a repeat of a key numbered earlier in this
    // loop.
    if (out.IDs.contains(key)) continue;
    lock.insert_or_assign(key, next);
    reserved.insert(next);
    out.IDs.emplace(key, next);
    out.Changed = true;
    // The id just given is reserved by now, so searching from it again moves past it.
    next = nextFreeID(reserved, next);
  }
}

// Checks all keys before any id is given, so a bad key leaves the lock unchanged. Locked ids stay
// reserved even when their key no longer has a row: with one key locked at 0, a removed one at 1
// and a new row, the new row gets 2.
base::Result<registryIDAssignment> assignRegistryIDs(const std::vector<Value::Object>& rows, lockData& lock,
                                                     std::string_view prefix, const std::set<int64_t>& alsoReserved) {
  std::set<int64_t> reserved = alsoReserved;
  for (const auto& [key, id] : lock) {
    // Entries under other prefixes do not block an id.
    if (key.starts_with(prefix)) reserved.insert(id);
  }
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  registryIDAssignment out;
  for (const Value::Object& row : rows) {
    auto key = registryRowKey(row, prefix);
    if (!key) return base::Fail(key.error());
    if (auto locked = lock.find(*key); locked != lock.end()) {
      out.IDs.insert_or_assign(*key, locked->second);
      reserved.insert(locked->second);
    }
    keys.push_back(std::move(*key));
  }
  giveFreeRegistryIDs(keys, lock, reserved, out);
  return out;
}

base::Result<std::vector<Value::Object>> loadRegistryRows(const std::string& path) {
  auto file = loadJSONObject(path);
  if (!file) return base::Fail(file.error());
  auto rows = file->find("rows");
  if (rows == file->end() || !rows->second.isList()) return base::Fail(base::Errorf("%s: rows must be an array", path));
  Value::List& list = rows->second.list();
  std::vector<Value::Object> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    Value& row = list[i];
    if (!row.isObject()) return base::Fail(base::Errorf("%s: row %d must be an object", path, i));
    out.push_back(std::move(row.object()));
  }
  return out;
}

// Text comes back untrimmed and a float as its registry text, 12.0 as "12". A missing field and a
// value of any other kind both read as empty, so callers cannot tell them apart.
std::string stringField(const Value::Object& row, std::string_view field) {
  const Value* v = findMember(row, field);
  if (v == nullptr) return {};
  if (v->isString()) return v->str();
  std::string out;
  if (v->isFloat()) appendRegistryFloat(out, v->number());
  return out;
}

std::string stringField(const Value* row, std::string_view field) {
  if (row == nullptr || !row->isObject()) return {};
  return stringField(row->object(), field);
}

// The flag says whether the reference has text besides blanks; a blank "ref" still returns its
// text, with the flag false.
registryRef refField(const Value* value) {
  if (value == nullptr || !value->isObject()) return {};
  const Value* ref = value->find("ref");
  if (ref == nullptr || !ref->isString()) return {};
  return {ref->str(), !base::IsBlank(ref->str())};
}

// Missing, null and blank all become "****", the empty cell of a 2da table. Other values are
// copied through deepCopyValue, so an integer comes back as a float.
Value nullableRegistryField(const Value::Object& row, std::string_view field) {
  const Value* v = findMember(row, field);
  if (v == nullptr || v->isNull() || (v->isString() && base::IsBlank(v->str()))) return Value("****");
  return deepCopyValue(*v);
}

std::string formatRegistryScalar(const Value* value) {
  if (value == nullptr) return "****";
  std::string out;
  switch (value->kind()) {
    case Value::Kind::Null:
      return "****";
    case Value::Kind::Bool:
      return value->boolean() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(value->integer());
    case Value::Kind::Float:
      appendRegistryFloat(out, value->number());
      return out;
    case Value::Kind::String:
      return base::IsBlank(value->str()) ? "****" : value->str();
    case Value::Kind::List:
    case Value::Kind::Object:
      return goValueText(*value);
  }
  return out;
}

Value deepCopyValue(const Value& value) {
  Value out;
  // A non-finite float anywhere inside returns the whole original instead of the partly filled
  // copy, with its integers still integers.
  if (!copyAsJSON(value, out)) return value;
  return out;
}

}  // namespace kilncraft::topdata
