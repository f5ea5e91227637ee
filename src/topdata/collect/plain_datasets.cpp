/*
 * Collects one plain dataset: its JSON document and global modules become a list of canonical rows
 * sorted by id, with the lock data that fixes the id of each keyed row. Columns are settled first,
 * then the document's rows are made canonical, then module injections are tested and added, and
 * last the ids are given out. The injection helpers parse condition lists into groups and test
 * them against the rows gathered so far, comparing references in a normalized spelling. A row list
 * and its explicit-id flags run in parallel by position, so both must be reordered together until
 * the ids are assigned.
 */
#include "topdata/collect/internal/plain_datasets.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/collect/internal/parallel.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// The error for an unsupported key prints these names in this order, so reordering them changes
// the message.
const std::vector<std::string_view> kInjectionMembers{"row", "require_present", "any_present", "unless_present"};
const std::vector<std::string_view> kConditionMembers{"field", "id"};

// Walks the row lists in context order and stops at the first row that `f` accepts; with no rows
// the answer is false.
template <class F>
bool anyRow(const globalRowContext& rows, F&& f) {
  for (const auto& list : rows) {
    for (const auto& row : list) {
      if (f(row)) return true;
    }
  }
  return false;
}

// Gives every row its id (see collectPlainDataset) and refuses shared ids.
base::Status assignPlainRowIDs(const nativeDataset& dataset, std::vector<Value::Object>& rows,
                               const std::vector<bool>& explicitIDs, datasetLockData& lock) {
  // The ids taken, as far as a new one can reach: the lowest free id is at
  // most the number of ids taken, which the lock and two per row bound.
  std::vector<char> taken(lock.size() + rows.size() * 2 + 1);
  // Ids outside the table are ignored, since the search for a free id cannot get that far. With 3
  // lock entries and 2 rows the table covers 0 to 7, so a lock id of 500 needs no mark.
  const auto use = [&taken](int64_t id) {
    if (id >= 0 && static_cast<uint64_t>(id) < taken.size()) taken[static_cast<size_t>(id)] = 1;
  };
  // Has no bounds check of its own: at most one mark per lock entry and two per row are made, one
  // fewer than the table's slots, so a search upwards from 0 meets a free slot before the end.
  const auto used = [&taken](int64_t id) { return taken[static_cast<size_t>(id)] != 0; };
  for (const auto& [key, id] : lock) use(id);
  // Every id a row keeps whatever happens: stated ids (those of injected
  // rows too) and the places of keyless rows, so that no new key lands on
  // one of them.
  for (size_t m = 0; m < rows.size(); ++m) {
    // Position `m` counts the combined list, injections included. One prepended row therefore
    // moves a keyless row from place 0 to place 1, and its id with it.
    const std::string* key = nativeRowKey(rows[m]);
    if (key == nullptr && !explicitIDs[m]) {
      use(static_cast<int64_t>(m));
    } else if (explicitIDs[m] && (key == nullptr || !lock.contains(*key))) {
      // A stated id is reserved only if the row will keep it. When the lock already knows the key,
      // the lock's id replaces the stated one, which stays free for a new key.
      use(nativeRowMember(rows[m], "id")->integer());
    }
  }
  // Used ids only grow, so the lowest free one never moves back.
  int64_t next = 0;
  // Runs only after all reservations are made; giving out ids in the first pass could hand a new
  // key an id that a later row states.
  for (size_t m = 0; m < rows.size(); ++m) {
    Value::Object& row = rows[m];
    // The lookup is not tested, so every row must arrive here with an `id` member, as the
    // canonical rows are expected to have.
    Value& id = row.find("id")->second;
    if (const std::string* key = nativeRowKey(row)) {
      if (auto it = lock.find(*key); it != lock.end()) {
        // The lock wins over the file: a row stating id 7 whose key is locked to 3 ends up with 3.
        id = it->second;
      } else if (explicitIDs[m]) {
        // Entering the stated id in the lock keeps it for this key even if the file later stops
        // stating it.
        lock.emplace(*key, id.integer());
      } else {
        while (used(next)) ++next;
        // With a lock of a=0 and c=2, a new key b gets 1; the next new key steps over 2 and gets
        // 3.
        id = next;
        lock.emplace(*key, next);
        use(next);
      }
    } else if (!explicitIDs[m]) {
      id = static_cast<int64_t>(m);
    }
  }
  // Reserving ids does not rule out clashes between rows that keep theirs: a keyless row at place
  // 2 and another row stating id 2 are refused here.
  return refuseSharedRowIDs(dataset.Name, rows);
}

}  // namespace

// Sorts pairs of id and position, then moves each row once into its place. Ids 5, 2, 5 give the
// positions 1, 0, 2, so rows with equal ids keep their order. Each row must hold an integer `id`.
std::vector<Value::Object> sortedRowsByID(std::vector<Value::Object> rows) {
  std::vector<std::pair<int64_t, size_t>> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order[i] = {nativeRowMember(rows[i], "id")->integer(), i};
  std::sort(order.begin(), order.end());
  std::vector<Value::Object> out;
  out.reserve(rows.size());
  for (const auto& [id, i] : order) out.push_back(std::move(rows[i]));
  return out;
}

// Remembers the first row holding each id and fails at the first later row with the same one, so
// the error names the pair in row order.
base::Status refuseSharedRowIDs(const std::string& dataset, const std::vector<Value::Object>& rows) {
  // The row's name in messages: its key, else the dataset, ":id:" and its id.
  auto identity = [&](const Value::Object& row, int64_t id) {
    if (const std::string* key = nativeRowKey(row)) return *key;
    return base::Sprintf("%s:id:%d", dataset, id);
  };
  std::unordered_map<int64_t, size_t> holders;
  holders.reserve(rows.size());
  for (size_t m = 0; m < rows.size(); ++m) {
    int64_t id = nativeRowMember(rows[m], "id")->integer();
    // An id already present leaves the map unchanged, so `it` still points at the earlier holder
    // for the message.
    auto [it, fresh] = holders.emplace(id, m);
    if (!fresh) {
      return base::Fail(base::Errorf("dataset %s: rows %s and %s share id %d", dataset, identity(rows[it->second], id),
                                     identity(rows[m], id), id));
    }
  }
  return {};
}

// Both row numbers are positions as the caller counts them; collectPlainDataset counts from 0.
base::Error repeatedRowKeyError(const nativeDataset& dataset, size_t row, std::string_view key, size_t first) {
  return base::Errorf("dataset %s: %s: row %d repeats key %q already declared by row %d", dataset.Name,
                      dataset.BasePath, row, key, first);
}

// Trims, lowers the case and drops underscores after the first colon, or everywhere when there is
// none. "My_Ns:Power_Up" becomes "my_ns:powerup" and "Power_Up" becomes "powerup", so the part
// before the colon must still match with its underscores.
std::string normalizeGlobalReferenceID(std::string_view id) {
  std::string lower = base::ToLower(base::TrimSpace(id));
  size_t colon = lower.find(':');
  size_t from = colon == std::string::npos ? 0 : colon + 1;
  lower.erase(std::remove(lower.begin() + static_cast<std::ptrdiff_t>(from), lower.end(), '_'), lower.end());
  return lower;
}

// Names come out in the object's own iteration order; a null object has none.
std::vector<std::string> unsupportedObjectKeys(const Value::Object* object, const std::vector<std::string_view>& allowed) {
  std::vector<std::string> out;
  if (object == nullptr) return out;
  for (const auto& [name, v] : *object) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) out.push_back(name);
  }
  return out;
}

// Only the first unsupported key is named, however many there are, followed by the full list of
// supported ones.
base::Status unsupportedObjectKeysError(std::string_view label, const Value::Object* object,
                                        const std::vector<std::string_view>& allowed) {
  auto extra = unsupportedObjectKeys(object, allowed);
  if (extra.empty()) return {};
  std::string names;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) names += ", ";
    names += allowed[i];
  }
  return base::Fail(base::Errorf("%s contains unsupported key %q (supported keys: %s)", label, extra.front(), names));
}

// Stops at the first bad element and puts its index, from 0, in the message, as in "global
// injection any_present[1].id is required". A null `value` fails too, so callers with an optional
// list must test for its absence first.
base::Result<std::vector<globalCondition>> parseGlobalConditionList(std::string_view label, const Value* value,
                                                                    bool nonEmpty) {
  if (value == nullptr || !value->isList()) return base::Fail(base::Errorf("%s must be an array", label));
  if (value->list().empty() && nonEmpty) return base::Fail(base::Errorf("%s must contain at least one condition", label));
  std::vector<globalCondition> out;
  for (size_t k = 0; k < value->list().size(); ++k) {
    const Value& e = value->list()[k];
    if (!e.isObject()) return base::Fail(base::Errorf("%s[%d] must be an object", label, k));
    std::string at = base::Sprintf("%s[%d]", label, k);
    if (auto st = unsupportedObjectKeysError(at, &e.object(), kConditionMembers); !st) return base::Fail(st.error());
    const std::string* field = nonBlankText(e.find("field"));
    if (field == nullptr) return base::Fail(base::Errorf("%s.field is required", at));
    const std::string* id = nonBlankText(e.find("id"));
    if (id == nullptr) return base::Fail(base::Errorf("%s.id is required", at));
    out.push_back({std::string(base::TrimSpace(*field)), std::string(base::TrimSpace(*id))});
  }
  return out;
}

// Goes on after a problem so that one call can report several: each goes to `report`, if given, as
// it is found, and the returned error is the single problem or all of them joined. On failure
// `out` may be partly filled. A null injection succeeds with empty groups, which match any rows.
base::Status parseGlobalConditionGroups(const Value::Object* injection, globalConditionGroups& out,
                                        std::string_view label, const std::function<void(const base::Error&)>& report) {
  out = globalConditionGroups{};
  if (injection == nullptr) return {};
  std::string prefix = base::IsBlank(label) ? std::string("global injection") : std::string(label);
  std::vector<base::Error> problems;
  auto problem = [&](const base::Error& e) {
    if (report) report(e);
    problems.push_back(e);
  };
  if (auto st = unsupportedObjectKeysError(prefix, injection, kInjectionMembers); !st) problem(st.error());
  struct listSpec {
    std::string_view member;
    bool nonEmpty;
    std::vector<globalCondition>* into;
  };
  // Only `any_present` must have an element: an empty list there could not be satisfied, while the
  // other two hold trivially when empty.
  for (const listSpec& spec : {listSpec{"require_present", false, &out.RequirePresent},
                               listSpec{"any_present", true, &out.AnyPresent},
                               listSpec{"unless_present", false, &out.UnlessPresent}}) {
    const Value* v = findMember(*injection, spec.member);
    if (v == nullptr) continue;
    // Set apart from the list itself, so that the matcher can tell a missing `any_present`, which
    // asks for nothing, from one that was given.
    if (spec.into == &out.AnyPresent) out.HasAnyPresent = true;
    auto list = parseGlobalConditionList(prefix + " " + std::string(spec.member), v, spec.nonEmpty);
    if (!list) {
      problem(list.error());
      continue;
    }
    *spec.into = std::move(*list);
  }
  if (problems.empty()) return {};
  if (problems.size() == 1) return base::Fail(problems.front());
  return base::Fail(base::Join(problems));
}

// A row counts when its value in the column is an object whose string `id` normalizes to the same
// text; a plain string there does not. A blank column, or an id with nothing left after
// normalizing, is reported as not present.
bool globalReferencePresent(const globalRowContext& rows, std::string_view column, std::string_view id) {
  std::string_view col = base::TrimSpace(column);
  std::string want = normalizeGlobalReferenceID(id);
  if (col.empty() || want.empty()) return false;
  return anyRow(rows, [&](const Value::Object& row) {
    const Value* v = lookupField(row, col);
    if (v == nullptr || !v->isObject()) return false;
    const Value* ref = v->find("id");
    return ref != nullptr && ref->isString() && normalizeGlobalReferenceID(ref->str()) == want;
  });
}

// The three groups are joined by "and": every required reference, at least one of the `any` group
// if it was given, and none of the `unless` group. Without conditions the answer is true.
bool globalConditionGroupsMatch(const globalConditionGroups& groups, const globalRowContext& rows) {
  for (const auto& c : groups.RequirePresent) {
    if (!globalReferencePresent(rows, c.Field, c.ID)) return false;
  }
  if (groups.HasAnyPresent) {
    bool any = false;
    for (const auto& c : groups.AnyPresent) any = any || globalReferencePresent(rows, c.Field, c.ID);
    if (!any) return false;
  }
  for (const auto& c : groups.UnlessPresent) {
    if (globalReferencePresent(rows, c.Field, c.ID)) return false;
  }
  return true;
}

base::Result<bool> globalInjectionConditionsMatch(const Value::Object& injection, const globalRowContext& rows) {
  globalConditionGroups groups;
  if (auto st = parseGlobalConditionGroups(&injection, groups); !st) return base::Fail(st.error());
  return globalConditionGroupsMatch(groups, rows);
}

// A non-blank key alone decides, and the row's references are then not looked at. Without one, a
// single reference found in the same column of some row is enough to call the row present.
bool globalRowIdentityPresent(const Value::Object& row, const globalRowContext& rows) {
  if (const std::string* key = nonBlankText(findMember(row, "key"))) {
    std::string want = normalizeGlobalReferenceID(*key);
    return anyRow(rows, [&](const Value::Object& r) {
      const Value* k = findMember(r, "key");
      return k != nullptr && k->isString() && normalizeGlobalReferenceID(k->str()) == want;
    });
  }
  for (const auto& [name, v] : row) {
    if (!v.isObject()) continue;
    const std::string* id = nonBlankText(v.find("id"));
    if (id != nullptr && globalReferencePresent(rows, name, *id)) return true;
  }
  return false;
}

// Missing, null and blank all mean append, and case and outer spaces do not matter: " Prepend "
// gives "prepend".
base::Result<std::string> globalManifestPosition(const nativeGeneratedModule& module) {
  const Value* pos = findMember(module.Data, "position");
  if (pos == nullptr || pos->isNull()) return std::string("append");
  if (!pos->isString()) return base::Fail(base::Errorf("position in %s must be a string", module.Name));
  std::string p = base::ToLower(base::TrimSpace(pos->str()));
  if (p.empty() || p == "append") return std::string("append");
  if (p == "prepend") return p;
  return base::Fail(base::Errorf("position in %s must be append or prepend", module.Name));
}

// Keeps the order of `paths`, which matters later: injections are tried in module order and see
// the rows added by earlier ones.
base::Result<std::vector<nativeGeneratedModule>> loadGlobalModules(const std::vector<std::string>& paths) {
  std::vector<nativeGeneratedModule> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto data = loadJSONObject(path);
    if (!data) return base::Fail(data.error());
    out.push_back({path, std::move(*data), false});
  }
  return out;
}

// Expects one flag in `explicitIDs` for each row. Prepended and appended rows are gathered apart
// and joined around the file's rows at the end, each group in the order its injections were met.
base::Result<plainInjectedRows> applyPlainDatasetGlobalInjections(const std::vector<std::string>& columns,
                                                                  std::vector<Value::Object> rows,
                                                                  std::vector<bool> explicitIDs,
                                                                  const nativeDataset& dataset,
                                                                  const std::vector<nativeGeneratedModule>& modules) {
  const std::string& name = dataset.Name;
  std::vector<Value::Object> prepended, appended;
  std::vector<bool> prependedIDs, appendedIDs;
  for (const auto& module : modules) {
    const Value* injections = findMember(module.Data, "injections");
    if (injections == nullptr) continue;
    if (!injections->isList()) {
      return base::Fail(base::Errorf("dataset %s: injections in %s must be an array", name, module.Name));
    }
    auto position = globalManifestPosition(module);
    if (!position) return base::Fail(base::Errorf("dataset %s: %w", name, position.error()));
    const bool prepend = *position == "prepend";
    for (size_t i = 0; i < injections->list().size(); ++i) {
      const Value& injection = injections->list()[i];
      if (!injection.isObject()) {
        return base::Fail(base::Errorf("dataset %s: injection %d in %s must be an object", name, i, module.Name));
      }
      const Value* row = injection.find("row");
      if (row == nullptr || !row->isObject()) {
        return base::Fail(base::Errorf("dataset %s: injection %d in %s must contain row object", name, i, module.Name));
      }
      // Made anew for each injection so that it includes rows injected just before. A later
      // injection can thus depend on an earlier one, and a second injection of the same key is
      // skipped.
      const globalRowContext context{prepended, rows, appended};
      auto matched = globalInjectionConditionsMatch(injection.object(), context);
      if (!matched) {
        return base::Fail(base::Errorf("dataset %s: injection %d in %s: %w", name, i, module.Name, matched.error()));
      }
      if (!*matched || globalRowIdentityPresent(row->object(), context)) continue;
      const size_t contextSize = prepended.size() + rows.size() + appended.size();
      // The position passed is the number of rows so far, 11 for 10 file rows and one injected. It
      // need not be the final place: assignPlainRowIDs sets the id again for every row that states
      // none.
      auto canonical = canonicalizeBaseRow(columns, row->object(), static_cast<int64_t>(contextSize), dataset);
      if (!canonical) {
        return base::Fail(base::Errorf("dataset %s: injection %d in %s: %w", name, i, module.Name, canonical.error()));
      }
      // Asked of the injection's own row, because the canonical row has an `id` whether or not one
      // was stated.
      const bool hasID = row->find("id") != nullptr;
      (prepend ? prepended : appended).push_back(std::move(*canonical));
      (prepend ? prependedIDs : appendedIDs).push_back(hasID);
    }
  }
  plainInjectedRows out;
  out.Injected = !prepended.empty() || !appended.empty();
  if (!out.Injected) {
    out.Rows = std::move(rows);
    out.ExplicitIDs = std::move(explicitIDs);
    return out;
  }
  out.Rows.reserve(prepended.size() + rows.size() + appended.size());
  for (auto* part : {&prepended, &rows, &appended}) {
    for (auto& r : *part) out.Rows.push_back(std::move(r));
  }
  // Must follow the same order as the rows above, or the flags would describe the wrong rows when
  // ids are assigned.
  for (auto* part : {&prependedIDs, &explicitIDs, &appendedIDs}) {
    out.ExplicitIDs.insert(out.ExplicitIDs.end(), part->begin(), part->end());
  }
  return out;
}

// The order of steps matters: columns are complete before any row is made canonical, injections
// are in place before ids are assigned, since keyless rows take their position as id, and sorting
// comes last.
base::Result<nativeCollectedDataset> collectPlainDataset(const nativeDataset& dataset, nativeSourceDocuments* docs) {
  const std::string& name = dataset.Name;
  auto file = loadDatasetDocument(dataset.BasePath, docs);
  if (!file) return base::Fail(file.error());
  auto modules = loadGlobalModules(dataset.GlobalPaths);
  if (!modules) return base::Fail(modules.error());
  for (const auto& m : *modules) {
    if (findMember(m.Data, "defaults") != nullptr) {
      return base::Fail(base::Errorf("dataset %s: defaults in %s are only supported for base datasets", name, m.Name));
    }
  }
  auto columns = parseColumns(*file, name);
  if (!columns) return base::Fail(columns.error());
  // Each module's columns are added even if none of its injections ends up applying.
  for (const auto& m : *modules) {
    auto extended = extendColumns(*columns, m.Data, name, m.Name);
    if (!extended) return base::Fail(extended.error());
    *columns = std::move(*extended);
  }
  auto rowsMember = file->find("rows");
  Value* rawRows = rowsMember == file->end() ? nullptr : &rowsMember->second;
  if (rawRows == nullptr || !rawRows->isList()) return base::Fail(base::Errorf("dataset %s: rows must be an array", name));
  // Shared with the other datasets of the lockfile until a new key is
  // entered.
  datasetLockData lock;
  // Without a lock path the lock starts empty, so keyed rows that state no id are numbered afresh
  // from the lowest free one on each run.
  if (!dataset.LockPath.empty()) {
    auto loaded = loadSharedDatasetLockfile(dataset.LockPath, docs);
    if (!loaded) return base::Fail(base::Errorf("dataset %s: %w", name, loaded.error()));
    lock = std::move(*loaded);
  }
  std::vector<Value::Object> rows;
  std::vector<bool> explicitIDs;
  rows.reserve(rawRows->list().size());
  explicitIDs.reserve(rawRows->list().size());
  const canonicalRowShape shape(*columns);
  std::unordered_map<std::string, size_t> keyRows;
  for (size_t j = 0; j < rawRows->list().size(); ++j) {
    Value& raw = rawRows->list()[j];
    if (!raw.isObject()) return base::Fail(base::Errorf("dataset %s: row %d must be an object", name, j));
    if (const std::string* key = nativeRowKey(raw.object())) {
      // Compares keys exactly as written and covers only the document's own rows; injected rows
      // are checked by globalRowIdentityPresent in normalized form.
      auto [first, fresh] = keyRows.try_emplace(*key, j);
      if (!fresh) return base::Fail(repeatedRowKeyError(dataset, j, *key, first->second));
    }
    // Has to be read before the row is moved from below.
    explicitIDs.push_back(raw.find("id") != nullptr);
    // The file's row is not read again: its values move into the canonical
    // row and the rest goes at once.
    auto row = canonicalizeBaseRow(shape, std::move(raw.object()), static_cast<int64_t>(j), dataset);
    if (!row) return base::Fail(base::Errorf("dataset %s: %w", name, row.error()));
    rows.push_back(std::move(*row));
    raw = Value();
  }
  auto injected = applyPlainDatasetGlobalInjections(*columns, std::move(rows), std::move(explicitIDs), dataset, *modules);
  if (!injected) return base::Fail(injected.error());
  if (auto st = assignPlainRowIDs(dataset, injected->Rows, injected->ExplicitIDs, lock); !st) return base::Fail(st.error());

  nativeCollectedDataset out;
  out.Dataset = dataset;
  // Set on the output's copy of the dataset, and true only if a row was really added, not merely
  // because modules exist.
  out.Dataset.HasGlobalInjections = injected->Injected;
  out.Columns = std::move(*columns);
  out.Rows = sortedRowsByID(std::move(injected->Rows));
  out.LockData = std::move(lock);
  // Still readable here, as only the contents of `rows` were moved out of the document. A `key`
  // that is missing or not a string leaves TableKey at its default.
  if (const Value* key = findMember(*file, "key"); key != nullptr && key->isString()) out.TableKey = key->str();
  return out;
}

}  // namespace kilncraft::topdata
