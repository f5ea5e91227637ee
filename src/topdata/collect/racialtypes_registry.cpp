/*
 * Turns the racial types registry into one core table plus a feat table for each race that sets a
 * "feat_output". Loading gathers the columns and base rows from base.json, the race objects and
 * the lock. The base rows' ids are then merged into the lock before the races get theirs, so both
 * draw on one id space. Rows are built, checked for id clashes and sorted; the lock changes in
 * memory throughout and reaches disk only after that has succeeded.
 */
#include "topdata/collect/internal/racialtypes_registry.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kRacePrefix = "racialtypes:";
constexpr std::string_view kCoreDataset = "racialtypes/registry/core";

// Describes the dataset a row is built for. The spec is that of "racialtypes" whatever `name`
// says, so core rows and feat rows are built under the same one.
nativeDataset rowContext(std::string_view kind, std::string_view name, std::string_view output) {
  nativeDataset d;
  d.Kind = std::string(kind);
  d.Name = std::string(name);
  d.OutputName = std::string(output);
  d.Spec = specForDataset("racialtypes");
  return d;
}

// The id each base row takes: its readable "id", else its position. A row
// whose "id" does not read fails later, when it is built.
std::set<int64_t> baseRowIDs(const std::vector<Value::Object>& rows) {
  std::set<int64_t> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Value* id = findMember(rows[i], "id");
    if (id == nullptr) {
      // The third row without an "id" reserves 2, for example. Only keyless rows get this far
      // without one, because syncRacialtypesBaseLockData fails on a keyed row that lacks it.
      ids.insert(static_cast<int64_t>(i));
    } else if (auto n = asInt(*id)) {
      ids.insert(*n);
    }
  }
  return ids;
}

// The feat table of a race with a "feat_output".
base::Result<nativeCollectedDataset> raceFeatTable(const Value::Object& race, const std::string& key,
                                                   const std::string& output) {
  const Value* feats = findMember(race, "feats");
  if (feats == nullptr || !feats->isList()) {
    return base::Fail(base::Errorf("%s: feats must be an array when feat_output is set", key));
  }
  const std::vector<std::string> columns{"FeatLabel", "FeatIndex"};
  // All races share this row context; a race's own dataset name and output name are set only on
  // the finished table.
  const nativeDataset context = rowContext(kNativeDatasetPlain, "racialtypes/registry/feats", "");
  std::vector<Value::Object> rows;
  rows.reserve(feats->list().size());
  for (size_t i = 0; i < feats->list().size(); ++i) {
    const Value& feat = feats->list()[i];
    if (!feat.isObject()) return base::Fail(base::Errorf("%s: feat row %d must be an object", key, i));
    auto row = canonicalizeBaseRow(columns, feat.object(), static_cast<int64_t>(i), context);
    if (!row) return base::Fail(base::Errorf("%s: feat row %d: %w", key, i, row.error()));
    rows.push_back(std::move(*row));
  }
  // Cutting the prefix relies on the key starting with it, which assignRegistryIDs has checked for
  // every race by now. The key "racialtypes:elf" gives the dataset "racialtypes/registry/elf".
  return newGeneratedDataset(base::Sprintf("racialtypes/registry/%s", std::string_view(key).substr(kRacePrefix.size())),
                             output, columns, std::move(rows));
}

}  // namespace

// A data directory without the registry gives nullopt, which the collector turns into an empty
// result; a registry that exists but does not read is an error.
base::Result<std::optional<racialtypesRegistry>> loadRacialtypesRegistry(const std::string& dataDir) {
  auto location = openRegistry(dataDir, "racialtypes");
  if (!location) return base::Fail(location.error());
  if (!*location) return std::nullopt;
  racialtypesRegistry r{std::move(**location)};

  const std::string basePath = base::path::Join(r.RootPath, "base.json");
  auto file = loadJSONObject(basePath);
  if (!file) return base::Fail(file.error());
  auto columns = parseColumns(*file, kCoreDataset);
  if (!columns) return base::Fail(columns.error());
  r.BaseColumns = std::move(*columns);
  auto rows = file->find("rows");
  if (rows == file->end() || !rows->second.isList()) {
    return base::Fail(base::Errorf("%s: rows must be an array", basePath));
  }
  Value::List& list = rows->second.list();
  r.BaseRows.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) return base::Fail(base::Errorf("%s: row %d must be an object", basePath, i));
    // Moves the row out of the parsed file, which is local to this function and not read again.
    r.BaseRows.push_back(std::move(list[i].object()));
  }

  auto races = loadRacialtypesRegistryRaceRows(base::path::Join(r.RootPath, "races"));
  if (!races) return base::Fail(races.error());
  r.Races = std::move(*races);
  return r;
}

// A missing directory means no races, while a plain file in its place is an error. The order of
// the result matters: races without a locked id are numbered in it, so a changed order would hand
// new races different ids.
base::Result<std::vector<Value::Object>> loadRacialtypesRegistryRaceRows(const std::string& racesDir) {
  auto info = base::Stat(racesDir);
  if (!info) {
    if (base::IsNotExist(info.error())) return std::vector<Value::Object>{};
    return base::Fail(info.error());
  }
  if (!info->is_dir()) {
    return base::Fail(base::Errorf("racialtypes registry races path must be a directory: %s", racesDir));
  }
  auto paths = collectModulePaths(racesDir);
  if (!paths) return base::Fail(paths.error());
  std::vector<Value::Object> races;
  races.reserve(paths->size());
  for (const std::string& path : *paths) {
    auto race = loadJSONObject(path);
    if (!race) return base::Fail(race.error());
    races.push_back(std::move(*race));
  }
  return races;
}

// Returns whether the lock gained an entry. A keyed row must agree with the lock: with id 1 and no
// entry, 1 is added; with an entry of 2, the call fails instead of moving the row. Keyless rows
// are skipped, as the lock has no name to hold them under. After an error the lock may already
// hold entries from earlier rows, so the caller must not save it.
base::Result<bool> syncRacialtypesBaseLockData(const std::vector<Value::Object>& baseRows, lockData& lock) {
  bool changed = false;
  for (const Value::Object& row : baseRows) {
    std::string key = stringField(row, "key");
    if (key.empty()) continue;
    const Value* idValue = findMember(row, "id");
    if (idValue == nullptr) return base::Fail(base::Errorf("racialtypes registry base row %s is missing id", key));
    auto id = asInt(*idValue);
    if (!id) return base::Fail(base::Errorf("racialtypes registry base row %s has invalid id: %w", key, id.error()));
    // An existing entry is left as it stands, so the comparison below sees the locked id and not
    // the row's.
    auto [locked, fresh] = lock.try_emplace(key, *id);
    if (fresh) {
      changed = true;
    } else if (locked->second != *id) {
      return base::Fail(
          base::Errorf("racialtypes registry base row %s id %d does not match lock id %d", key, *id, locked->second));
    }
  }
  return changed;
}

base::Result<std::vector<nativeCollectedDataset>> collectRacialtypesRegistryDatasets(const std::string& dataDir,
                                                                                     bool save) {
  auto loaded = loadRacialtypesRegistry(dataDir);
  if (!loaded) return base::Fail(loaded.error());
  if (!*loaded) return std::vector<nativeCollectedDataset>{};
  racialtypesRegistry& r = **loaded;

  // Must come before the race ids are assigned: a race that repeats a base row's key then finds
  // that row's id in the lock and is stopped by the conflict check below, instead of getting a
  // second row under the same key.
  auto baseChanged = syncRacialtypesBaseLockData(r.BaseRows, r.LockData);
  if (!baseChanged) return base::Fail(baseChanged.error());
  // A new race never takes a row a base row stands on, keyed or not.
  auto ids = assignRegistryIDs(r.Races, r.LockData, kRacePrefix, baseRowIDs(r.BaseRows));
  if (!ids) return base::Fail(ids.error());

  const nativeDataset core = rowContext(kNativeDatasetBase, kCoreDataset, "racialtypes.2da");
  std::map<int64_t, std::string> takenBy;  // id -> "base" or the race's key
  std::vector<Value::Object> rows;
  for (size_t i = 0; i < r.BaseRows.size(); ++i) {
    auto row = canonicalizeBaseRow(r.BaseColumns, r.BaseRows[i], static_cast<int64_t>(i), core);
    if (!row) return base::Fail(base::Errorf("racialtypes registry base row %d: %w", i, row.error()));
    int64_t id = row->at("id").integer();
    // Two base rows with the same id end here, also when one of them took it from its position.
    if (auto [it, fresh] = takenBy.try_emplace(id, "base"); !fresh) {
      return base::Fail(base::Errorf("racialtypes registry base row id %d conflicts with %s", id, it->second));
    }
    rows.push_back(std::move(*row));
  }

  // Uses the spelling of the column in base.json, so that the value lands in the declared column
  // and not beside it under another case.
  const std::string featsColumn = canonicalColumn(r.BaseColumns, "FeatsTable").value_or("FeatsTable");
  std::vector<nativeCollectedDataset> featTables;
  for (const Value::Object& race : r.Races) {
    std::string key = stringField(race, "key");
    // The lookup cannot miss: assignRegistryIDs either gives every race key an id or fails.
    int64_t id = ids->IDs.at(key);
    // Reserving the base ids protects only newly assigned ones. A race whose locked id has since
    // been taken by a keyless base row is caught here, as are two race files with the same key,
    // which share one id.
    if (auto [it, fresh] = takenBy.try_emplace(id, key); !fresh) {
      return base::Fail(base::Errorf("racialtypes registry row id %d for %s conflicts with %s", id, key, it->second));
    }
    const Value* coreValue = findMember(race, "core");
    if (coreValue == nullptr || !coreValue->isObject()) {
      return base::Fail(base::Errorf("%s: core must be an object", key));
    }
    auto row = canonicalizeEntry(r.BaseColumns, id, key, coreValue->object(), core);
    if (!row) return base::Fail(base::Errorf("%s: %w", key, row.error()));
    const Value* output = findMember(race, "feat_output");
    // A missing, non-text or empty "feat_output" means no feat table, and "feats" is then not
    // looked at.
    const bool hasFeatTable = output != nullptr && output->isString() && !output->str().empty();
    if (hasFeatTable) {
      // The table is written into the compiled directory under this name,
      // and its stem is the resource name the row points to.
      if (!isPlainOutputName(output->str())) {
        return base::Fail(base::Errorf("%s: output %q must be a plain file name", key, output->str()));
      }
      // Replaces whatever the race's "core" object gave for this column.
      row->insert_or_assign(featsColumn, outputStem(output->str()));
    }
    rows.push_back(std::move(*row));
    if (hasFeatTable) {
      auto table = raceFeatTable(race, key, output->str());
      if (!table) return base::Fail(table.error());
      featTables.push_back(std::move(*table));
    }
  }
  // Base rows and races were appended one group after the other; a race with id 2 has to move
  // between base rows 1 and 5. The ids are unique by now, so the order is fully determined.
  std::stable_sort(rows.begin(), rows.end(), [](const Value::Object& a, const Value::Object& b) {
    return a.at("id").integer() < b.at("id").integer();
  });
  std::stable_sort(featTables.begin(), featTables.end(),
                   [](const nativeCollectedDataset& a, const nativeCollectedDataset& b) {
                     return a.Dataset.OutputName < b.Dataset.OutputName;
                   });

  // Only a registry that compiled keeps its new ids: a lock saved before a
  // conflict would fail every later compile until edited by hand.
  if (save && (*baseChanged || ids->Changed)) {
    if (auto st = saveLockfile(r.LockPath, r.LockData); !st) return base::Fail(st.error());
  }
  std::vector<nativeCollectedDataset> out;
  out.reserve(1 + featTables.size());
  out.push_back(newGeneratedDataset(std::string(kCoreDataset), "racialtypes.2da", r.BaseColumns, std::move(rows)));
  for (auto& t : featTables) out.push_back(std::move(t));
  return out;
}

}  // namespace kilncraft::topdata
