/*
 * Turns the damagetypes registry's type rows into three generated 2DA datasets: the types, their
 * groups and their hit visuals. Control runs from loading the registry through settling an id for
 * each type and saving the lock when asked, to building rows from the types sorted by id. The lock
 * data is changed in place while ids are assigned, so assignment has to come before both the save
 * and the row building. Types that share a group must agree on that group's columns.
 */
#include "topdata/collect/internal/damagetypes_registry.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kDamagetypePrefix = "damagetype:";

// The group members of a type row, in column order.
constexpr std::array<std::string_view, 5> kGroupColumns{"Label", "FeedbackStrref", "ColorR", "ColorG", "ColorB"};

// `v` deep-copied, or null when absent.
Value::Object groupRow(const Value::Object& type, int64_t group, std::string_view name) {
  // The key takes the name of the type passed in, so a shared group is keyed by whichever type's
  // projection the caller keeps: `damagetypegroup:fire` for `damagetype:fire`.
  return Value::Object{
      {"id", group},
      {"key", base::Sprintf("damagetypegroup:%s", name)},
      {"Label", registryStringField(type, "group_label")},
      {"FeedbackStrref", copyOrNull(findMember(type, "feedback_strref"))},
      {"ColorR", registryNullableField(type, "color_r")},
      {"ColorG", registryNullableField(type, "color_g")},
      {"ColorB", registryNullableField(type, "color_b")},
  };
}

}  // namespace

base::Result<std::optional<damagetypesRegistry>> loadDamagetypesRegistry(const std::string& dataDir) {
  auto location = openRegistry(dataDir, "damagetypes");
  if (!location) return base::Fail(location.error());
  if (!*location) return std::nullopt;
  damagetypesRegistry r{std::move(**location)};
  auto types = loadRegistryRows(base::path::Join(r.RootPath, "types.json"));
  if (!types) return base::Fail(types.error());
  r.Types = std::move(*types);
  return r;
}

// Takes explicit and locked ids in one loop and leaves keys with neither to giveFreeRegistryIDs.
// `lock` changes as the loop runs, so an error can leave it partly updated; the caller returns
// without saving it then.
base::Result<registryIDAssignment> assignDamagetypeRegistryIDs(const std::vector<Value::Object>& types,
                                                               lockData& lock) {
  // Which keys of the family hold each id, in byte order: an explicit id
  // must not land on another key's row.
  std::map<int64_t, std::set<std::string>> holders;
  std::set<int64_t> reserved;
  for (const auto& [key, id] : lock) {
    // Ids held by keys of other families are neither reserved nor checked, so the same number may
    // occur there.
    if (!key.starts_with(kDamagetypePrefix)) continue;
    holders[id].insert(key);
    reserved.insert(id);
  }
  std::vector<std::string> keys;
  keys.reserve(types.size());
  registryIDAssignment out;
  for (const Value::Object& row : types) {
    auto read = registryRowKey(row, kDamagetypePrefix);
    if (!read) return base::Fail(read.error());
    const std::string& key = keys.emplace_back(std::move(*read));
    auto locked = lock.find(key);
    if (const Value* explicitID = findMember(row, "id")) {
      auto id = asInt(*explicitID);
      if (!id) return base::Fail(base::Errorf("%s: invalid id: %w", key, id.error()));
      // An explicit id cannot move a locked key: locked at 4, a row asking for 5 fails. A key
      // repeated with two different explicit ids fails here too, since the first is in the lock by
      // then.
      if (locked != lock.end() && locked->second != *id) {
        return base::Fail(base::Errorf("%s: explicit id %d does not match lock id %d", key, *id, locked->second));
      }
      // An unheld id gives an empty set, so the loop passes. With `damagetype:acid` locked at 3, a
      // `damagetype:fire` row with explicit id 3 fails, even when no acid row is left.
      auto& holding = holders[*id];
      for (const std::string& other : holding) {
        if (other != key) return base::Fail(base::Errorf("%s: explicit id %d is already used by %s", key, *id, other));
      }
      holding.insert(key);
      reserved.insert(*id);
      lock.insert_or_assign(key, *id);
      out.IDs.insert_or_assign(key, *id);
      out.Changed = true;
    } else if (locked != lock.end()) {
      out.IDs.insert_or_assign(key, locked->second);
      reserved.insert(locked->second);
    }
  }
  // Runs after the whole loop so that `reserved` already has the explicit ids of later rows.
  giveFreeRegistryIDs(keys, lock, reserved, out);
  return out;
}

base::Result<int64_t> registryIntField(const Value::Object& row, std::string_view name) {
  const Value* v = findMember(row, name);
  if (v == nullptr) return base::Fail(base::Errorf("missing %s", name));
  return asInt(*v);
}

std::string registryStringField(const Value::Object& row, std::string_view name) {
  std::string s = stringField(row, name);
  if (s.empty()) return "****";
  return s;
}

base::Result<std::vector<nativeCollectedDataset>> collectDamagetypesRegistryDatasets(const std::string& dataDir,
                                                                                     bool save) {
  auto loaded = loadDamagetypesRegistry(dataDir);
  if (!loaded) return base::Fail(loaded.error());
  if (!*loaded) return std::vector<nativeCollectedDataset>{};
  damagetypesRegistry& r = **loaded;
  auto ids = assignDamagetypeRegistryIDs(r.Types, r.LockData);
  if (!ids) return base::Fail(ids.error());
  // Comes before the group check below, so a group conflict fails the call with the new ids
  // already saved.
  if (ids->Changed && save) {
    if (auto st = saveLockfile(r.LockPath, r.LockData); !st) return base::Fail(st.error());
  }

  // `row` points into r.Types, which must not be resized while these are in use.
  struct typeRef {
    const Value::Object* row;
    std::string key;
    int64_t id;
  };
  std::vector<typeRef> ordered;
  ordered.reserve(r.Types.size());
  for (const Value::Object& row : r.Types) {
    std::string key = stringField(row, "key");
    int64_t id = ids->IDs.at(key);
    ordered.push_back({&row, std::move(key), id});
  }
  // Besides ordering the output, this lets the lowest type id in a group define the group's row
  // and key.
  std::stable_sort(ordered.begin(), ordered.end(), [](const typeRef& a, const typeRef& b) { return a.id < b.id; });

  std::vector<Value::Object> typeRows, hitRows, groupRows;
  std::map<int64_t, size_t> groupIndex;  // group number -> its row in groupRows
  for (const typeRef& t : ordered) {
    const Value::Object& row = *t.row;
    auto group = registryIntField(row, "damage_type_group");
    if (!group) return base::Fail(base::Errorf("%s: %w", t.key, group.error()));
    std::string_view name = std::string_view(t.key).substr(kDamagetypePrefix.size());
    typeRows.push_back(Value::Object{
        {"id", t.id},
        {"key", t.key},
        {"Label", registryStringField(row, "label")},
        {"CharsheetStrref", copyOrNull(findMember(row, "charsheet_strref"))},
        {"DamageTypeGroup", std::to_string(*group)},
        {"DamageRangedProjectile", registryNullableField(row, "damage_ranged_projectile")},
    });
    hitRows.push_back(Value::Object{
        {"id", t.id},
        {"key", base::Sprintf("damagehitvisual:%s", name)},
        {"Label", registryStringField(row, "label")},
        {"VisualEffectID", registryNullableField(row, "visual_effect_id")},
        {"RangedEffectID", registryNullableField(row, "ranged_effect_id")},
    });
    Value::Object projection = groupRow(row, *group, name);
    // groupRows.size() is the index the row gets once pushed. For types in groups 7, 2, 7 the map
    // holds 7 at 0 and 2 at 1, and the third type is compared with row 0.
    auto [seen, fresh] = groupIndex.try_emplace(*group, groupRows.size());
    if (fresh) {
      groupRows.push_back(std::move(projection));
      continue;
    }
    const Value::Object& existing = groupRows[seen->second];
    for (std::string_view column : kGroupColumns) {
      // Compares the text written to the 2DA, so values stored differently but printed alike
      // agree. The dereferences hold because groupRow sets each of these columns, null included.
      if (format2DAValue(*findMember(projection, column)) != format2DAValue(*findMember(existing, column))) {
        return base::Fail(
            base::Errorf("%s: conflicting group projection for DamageTypeGroup %d field %s", t.key, *group, column));
      }
    }
  }
  // Moves the rows and so makes the indices in groupIndex stale; it has to stay after the loop.
  std::stable_sort(groupRows.begin(), groupRows.end(), [](const Value::Object& a, const Value::Object& b) {
    return a.at("id").integer() < b.at("id").integer();
  });

  std::vector<nativeCollectedDataset> out;
  out.push_back(newGeneratedDataset("damagetypes/registry/core", "damagetypes.2da",
                                    {"Label", "CharsheetStrref", "DamageTypeGroup", "DamageRangedProjectile"},
                                    std::move(typeRows)));
  out.push_back(newGeneratedDataset("damagetypes/registry/groups", "damagetypegroups.2da",
                                    {kGroupColumns.begin(), kGroupColumns.end()}, std::move(groupRows)));
  out.push_back(newGeneratedDataset("damagetypes/registry/hitvisual", "damagehitvisual.2da",
                                    {"Label", "VisualEffectID", "RangedEffectID"}, std::move(hitRows)));
  return out;
}

}  // namespace kilncraft::topdata
