/*
 * Merges rows generated from a manifest's entries into datasets that were collected earlier:
 * visual effect rows for accessory models, and model rows for the cached models table. For visual
 * effects, built-in defaults are overlaid with the manifest's settings and then the consumer's to
 * form one policy, which decides whether an entry counts and what key, label and cells its row
 * gets. Ids come from the lock data wherever it knows the model, so a row keeps its id between
 * runs, and lock entries of managed groups that were not produced again are dropped. The cached
 * models path uses neither policy nor lock and just appends stems not yet listed. Both entry
 * points take the datasets by value and hand them back changed.
 */
#include "topdata/autogen/internal/rows.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/autogen/internal/parts_discovery.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kVisualeffects = "visualeffects";
constexpr std::string_view kCachedModels = "cachedmodels";

// The value followed by the delimiter, or "" when the value is blank.
std::string delimitedSegment(const std::string& value, const std::string& delimiter) {
  // Dropping the delimiter along with a blank value keeps formats free of doubled separators: a
  // blank category gives "group/stem", not "group//stem".
  return base::IsBlank(value) ? std::string() : value + delimiter;
}

// The group token: the entry's group under "folder_name", else the group's
// prefix when set, else the entry's group.
std::string groupToken(const autogenManifestEntry& normalized, const accessoryVisualeffectsGroupPolicy& group,
                       const accessoryVisualeffectsPolicy& policy) {
  // Under the default policy this branch is taken, so a group's prefix reaches a key or label only
  // through the {prefix} name.
  if (policy.GroupTokenSource == "folder_name") return normalized.Group;
  if (!base::IsBlank(group.Prefix)) return group.Prefix;
  return normalized.Group;
}

// The group's own list replaces the policy's column, it does not add to it. An empty result means
// that the model stem is written to no cell.
std::vector<std::string> modelColumnsFor(const accessoryVisualeffectsPolicy& policy,
                                         const accessoryVisualeffectsGroupPolicy& group) {
  if (!group.ModelColumns.empty()) return group.ModelColumns;
  if (policy.ModelColumn.empty()) return {};
  return {policy.ModelColumn};
}

// Ids in use and the smallest unused one. Ids are only ever added, so the
// smallest free id never moves backwards and a cursor finds each next one.
class idAllocator {
 public:
  void use(int64_t id) { used_.insert(id); }
  // Marks the id as used before returning it, so two calls never give the same one. With 0, 1 and
  // 3 in use the calls give 2, then 4. Every id in use has to be passed to use() before the first
  // call.
  int64_t next() {
    while (used_.contains(cursor_)) ++cursor_;
    used_.insert(cursor_);
    return cursor_;
  }

 private:
  std::unordered_set<int64_t> used_;
  int64_t cursor_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- policy

accessoryVisualeffectsPolicy defaultAccessoryVisualeffectsPolicy() {
  accessoryVisualeffectsPolicy p;
  // The map of groups is also the list of accepted ones: an entry whose group is not in it gets no
  // row. Settings can add groups or change them, but not remove one.
  for (const char* g : {"chest_accessories", "head_accessories", "head_decorations", "head_features"}) {
    p.Groups.emplace(g, accessoryVisualeffectsGroupPolicy{});
  }
  p.GroupTokenSource = "folder_name";
  p.CategoryFrom = "immediate_parent";
  p.Delimiter = "/";
  p.Case = "preserve";
  p.StripModelPrefixes = {"hfx_", "tfx_", "vfx_", "cfx_"};
  // For example, "head_features/hats/hfx_halo.mdl" with model stem "hfx_halo" in dataset
  // "visualeffects" becomes "visualeffects:head_features/hats/halo": the group, then the category
  // with its delimiter, then the stem without "hfx_".
  p.KeyFormat = "{dataset}:{group}{delimiter}{category_segment}{stem}";
  p.LabelFormat = "{group}{delimiter}{category_segment}{stem}";
  p.ModelColumn = "Imp_HeadCon_Node";
  p.RowDefaults = {{"Type_FD", "D"}, {"OrientWithGround", "0"}, {"OrientWithObject", "1"}};
  return p;
}

// Merges the single column and the list into one list, the single one first, trimmed, without
// blanks or exact repeats. " A " with {"B", "A", ""} gives {"A", "B"}.
std::vector<std::string> normalizeAccessoryVisualeffectsModelColumns(std::string_view modelColumn,
                                                                     const std::vector<std::string>& modelColumns) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view name) {
    name = base::TrimSpace(name);
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) return;
    out.emplace_back(name);
  };
  add(modelColumn);
  for (const std::string& c : modelColumns) add(c);
  return out;
}

std::map<std::string, std::string> normalizeAccessoryVisualeffectsRowDefaults(
    const std::map<std::string, std::string>& rowDefaults) {
  std::map<std::string, std::string> out;
  // In byte order of the keys as written: of two keys that trim alike, the
  // later one's value stays.
  for (const auto& [key, value] : rowDefaults) {
    std::string_view k = base::TrimSpace(key);
    // Only the key is trimmed and checked; the value is kept as written, even a blank one.
    if (!k.empty()) out.insert_or_assign(std::string(k), value);
  }
  return out;
}

// Lays one layer of settings over the policy. A blank or empty setting leaves the earlier value,
// so a layer cannot clear what a previous one set. Lists such as the model columns and the
// prefixes to strip are replaced whole, while row defaults are merged key by key.
void applyAccessoryVisualeffectsConfig(accessoryVisualeffectsPolicy& policy,
                                       const project::AccessoryVisualeffectsConfig& settings) {
  for (const auto& [rawName, g] : settings.Groups) {
    std::string_view name = base::TrimSpace(rawName);
    if (name.empty()) continue;
    // The lookup creates a missing group, so naming a group in the settings is enough to have its
    // entries accepted, even with nothing set for it.
    accessoryVisualeffectsGroupPolicy& group = policy.Groups[std::string(name)];
    if (std::string_view prefix = base::TrimSpace(g.Prefix); !prefix.empty()) group.Prefix = prefix;
    if (auto columns = normalizeAccessoryVisualeffectsModelColumns(g.ModelColumn, g.ModelColumns); !columns.empty()) {
      group.ModelColumns = std::move(columns);
    }
    for (auto& [k, v] : normalizeAccessoryVisualeffectsRowDefaults(g.RowDefaults)) group.RowDefaults[k] = v;
  }
  auto replaceTrimmed = [](std::string& field, std::string_view value) {
    value = base::TrimSpace(value);
    if (!value.empty()) field = value;
  };
  replaceTrimmed(policy.GroupTokenSource, settings.GroupTokenSource);
  replaceTrimmed(policy.CategoryFrom, settings.CategoryFrom);
  replaceTrimmed(policy.Case, settings.Case);
  replaceTrimmed(policy.KeyFormat, settings.KeyFormat);
  replaceTrimmed(policy.LabelFormat, settings.LabelFormat);
  replaceTrimmed(policy.ModelColumn, settings.ModelColumn);
  // Not trimmed, unlike the fields above, so a delimiter made of spaces is kept.
  if (!settings.Delimiter.empty()) policy.Delimiter = settings.Delimiter;
  if (!settings.StripModelPrefixes.empty()) policy.StripModelPrefixes = settings.StripModelPrefixes;
  for (auto& [k, v] : normalizeAccessoryVisualeffectsRowDefaults(settings.RowDefaults)) policy.RowDefaults[k] = v;
}

// The order of the layers is the precedence: the consumer's settings win over the manifest's, and
// those over the defaults. If the manifest sets Case to "lower" and the consumer leaves it blank,
// "lower" stays. The manifest's settings may be null.
accessoryVisualeffectsPolicy resolveAccessoryVisualeffectsPolicy(
    const project::AccessoryVisualeffectsConfig* manifestSettings, const project::AutogenConsumerConfig& consumer) {
  accessoryVisualeffectsPolicy policy = defaultAccessoryVisualeffectsPolicy();
  if (manifestSettings != nullptr) applyAccessoryVisualeffectsConfig(policy, *manifestSettings);
  applyAccessoryVisualeffectsConfig(policy, consumer.AccessoryVisualeffects);
  return policy;
}

// ---------------------------------------------------------------- identity

autogenManifestEntry normalizeAccessoryVisualeffectEntry(const autogenManifestEntry& entry) {
  // Works on a copy and fills only fields that are blank, from the folders in the source path;
  // what the entry states itself wins.
  autogenManifestEntry out = entry;
  out.Group = std::string(base::TrimSpace(entry.Group));
  std::vector<std::string> parts;
  if (const std::string source = base::path::Slashed(base::TrimSpace(entry.Source)); !source.empty()) {
    parts = base::Split(source, "/");
  }
  // The last part is the file name. "head_features/hats/tall/hfx_a.mdl" has four parts and gives
  // group "head_features", subgroup "hats/tall" and category "tall". Two parts give only a group,
  // and a bare file name gives nothing.
  const size_t n = parts.size();
  if (out.Group.empty() && n >= 2) out.Group = parts[0];
  if (base::IsBlank(entry.Subgroup) && n >= 3) {
    out.Subgroup = base::JoinStrings(std::vector<std::string>(parts.begin() + 1, parts.end() - 1), "/");
  }
  if (base::IsBlank(entry.Category) && n >= 3) out.Category = parts[n - 2];
  return out;
}

// Goes through the prefixes once, in list order, so more than one can come off and the order
// matters. With the defaults "hfx_tfx_a" becomes "a", but "tfx_hfx_a" becomes "hfx_a", as "hfx_"
// was tried before "tfx_" came off. A stem that is only a prefix ends up empty, which the caller
// has to handle.
std::string stripAccessoryVisualeffectModelPrefix(std::string_view stem, const accessoryVisualeffectsPolicy& policy) {
  for (const std::string& raw : policy.StripModelPrefixes) {
    std::string_view prefix = base::TrimSpace(raw);
    if (!prefix.empty() && stem.starts_with(prefix)) stem.remove_prefix(prefix.size());
  }
  return std::string(base::TrimSpace(stem));
}

std::string accessoryVisualeffectCategory(const autogenManifestEntry& normalized,
                                          const accessoryVisualeffectsPolicy& policy) {
  if (policy.CategoryFrom == "full_subgroup") return std::string(base::TrimSpace(normalized.Subgroup));
  if (policy.CategoryFrom == "immediate_parent") return std::string(base::TrimSpace(normalized.Category));
  // Any other setting means no category, and {category_segment} then expands to nothing.
  return {};
}

std::string applyAccessoryVisualeffectCase(std::string_view text, const accessoryVisualeffectsPolicy& policy) {
  if (policy.Case == "lower") return base::ToLower(text);
  if (policy.Case == "upper") return base::ToUpper(text);
  return std::string(text);
}

// Replaces each {name} found in the values in one pass from left to right. Inserted text is not
// scanned again, so braces inside a value stay as they are. Unknown names are left in the output
// with their braces.
std::string expandAccessoryVisualeffectsFormat(std::string_view pattern, const accessoryVisualeffectValues& values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(pattern, i, open - i);
    const size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) {
      // An unclosed brace ends the search; stepping back to it lets the final append copy it with
      // the rest of the pattern.
      i = open;
      break;
    }
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    auto it = std::find_if(values.begin(), values.end(), [name](const auto& v) { return v.first == name; });
    if (it != values.end()) {
      out += it->second;
      i = close + 1;
    } else {
      // Not a name: keep the brace and look for a name after it.
      out += '{';
      // Moving on by one character rather than past the closing brace lets "{x{stem}" still expand
      // its inner name: the output is "{x" followed by the stem.
      i = open + 1;
    }
  }
  if (i < pattern.size()) out.append(pattern, i);
  return out;
}

// Gives the row key and label of an entry, or nothing when the entry is to be skipped: its group
// is not in the policy, its stem is blank or consists only of stripped prefixes, or the key or
// label comes out blank.
std::optional<accessoryVisualeffectIdentityResult> accessoryVisualeffectIdentity(
    std::string_view datasetName, const autogenManifestEntry& entry, const accessoryVisualeffectsPolicy& policy) {
  const autogenManifestEntry e = normalizeAccessoryVisualeffectEntry(entry);
  auto group = policy.Groups.find(e.Group);
  if (group == policy.Groups.end()) return std::nullopt;
  std::string_view modelStem = base::TrimSpace(e.ModelStem);
  if (modelStem.empty()) return std::nullopt;
  const std::string stem = stripAccessoryVisualeffectModelPrefix(modelStem, policy);
  if (stem.empty()) return std::nullopt;
  const std::string category = accessoryVisualeffectCategory(e, policy);
  const std::string casedCategory = applyAccessoryVisualeffectCase(category, policy);
  // Made from the category before the case rule. The upper-case names, {group_raw} and
  // {model_stem} ignore the policy's case setting, and {model_stem} also keeps its prefix.
  const std::string upperCategory = base::ToUpper(category);

  const accessoryVisualeffectValues values{
      {"dataset", std::string(datasetName)},
      {"group", applyAccessoryVisualeffectCase(groupToken(e, group->second, policy), policy)},
      {"group_raw", e.Group},
      {"prefix", applyAccessoryVisualeffectCase(group->second.Prefix, policy)},
      {"category", casedCategory},
      {"category_upper", upperCategory},
      {"category_segment", delimitedSegment(casedCategory, policy.Delimiter)},
      {"category_segment_upper", delimitedSegment(upperCategory, policy.Delimiter)},
      {"subgroup", applyAccessoryVisualeffectCase(e.Subgroup, policy)},
      {"stem", applyAccessoryVisualeffectCase(stem, policy)},
      {"stem_upper", base::ToUpper(stem)},
      {"model_stem", std::string(modelStem)},
      {"delimiter", policy.Delimiter},
  };
  accessoryVisualeffectIdentityResult out;
  out.RowKey = expandAccessoryVisualeffectsFormat(policy.KeyFormat, values);
  out.Label = expandAccessoryVisualeffectsFormat(policy.LabelFormat, values);
  if (base::IsBlank(out.RowKey) || base::IsBlank(out.Label)) return std::nullopt;
  // The view points into the local normalized entry, so the result needs its own copy.
  out.ModelStem = std::string(modelStem);
  // Borrowed from the policy, which must outlive the result.
  out.Group = &group->second;
  return out;
}

// Built from the source path rather than the formats, so changing a key format or prefix does not
// lose the id. "vfxs/head_features/hats/hfx_a.mdl" in "visualeffects" gives
// "visualeffects:head_features/hats/hfx_a.mdl". With the leading folder gone the group comes right
// after the colon, where the lock key matcher looks for it.
std::string accessoryVisualeffectLockKey(std::string_view datasetName, const autogenManifestEntry& entry) {
  std::string source = base::path::Slashed(base::TrimSpace(entry.Source));
  if (source.starts_with("vfxs/")) source.erase(0, 5);
  std::string key(datasetName);
  key += ':';
  key += source;
  return key;
}

// ---------------------------------------------------------------- rows

Value::Object createDefaultAccessoryVisualeffectRow(const std::vector<std::string>& columns, int64_t id,
                                                    std::string_view rowKey, std::string_view label,
                                                    std::string_view modelStem,
                                                    const accessoryVisualeffectsPolicy& policy,
                                                    const accessoryVisualeffectsGroupPolicy& group) {
  Value::Object row{{"id", Value(id)}, {"key", Value(rowKey)}};
  // Each step below overwrites the one before, so the order is the precedence: null cells, label,
  // policy defaults, group defaults, and last the model stem, which no default can replace.
  for (const std::string& c : columns) row.insert_or_assign(c, Value(kNullCell));
  row.insert_or_assign("Label", Value(label));
  for (const auto& [k, v] : policy.RowDefaults) row.insert_or_assign(k, Value(v));
  for (const auto& [k, v] : group.RowDefaults) row.insert_or_assign(k, Value(v));
  for (const std::string& c : modelColumnsFor(policy, group)) row.insert_or_assign(c, Value(modelStem));
  return row;
}

void applyDiscoveredAccessoryVisualeffectDefaults(Value::Object& row, const std::vector<std::string>& columns,
                                                  std::string_view modelStem, std::string_view label,
                                                  const accessoryVisualeffectsPolicy& policy,
                                                  const accessoryVisualeffectsGroupPolicy& group) {
  auto fill = [&row](const std::string& column, std::string_view value) {
    // Only null-like cells are written, so values authored in an existing row survive.
    if (isNullLikeValue(findMember(row, column))) row.insert_or_assign(column, Value(value));
  };
  fill("Label", label);
  for (const auto& [k, v] : policy.RowDefaults) fill(k, v);
  for (const auto& [k, v] : group.RowDefaults) fill(k, v);
  for (const std::string& c : modelColumnsFor(policy, group)) fill(c, modelStem);
  // Adds the columns the row still lacks and leaves present cells alone, so the row ends up with
  // every column.
  for (const std::string& c : columns) row.try_emplace(c, Value(kNullCell));
}

// Gives a test for the lock keys that this consumer manages, or nothing when its mode is a
// different one. A key matches when it has the dataset prefix, a known group and a slash:
// "visualeffects:head_features/hats/a.mdl" matches, "visualeffects:custom" does not.
std::optional<autogenLockKeyMatcher> autogenConsumerManagedLockKeyMatcher(
    const project::AutogenConsumerConfig& consumer) {
  if (consumer.Mode != "accessory_visualeffects") return std::nullopt;
  std::string prefix = consumer.Dataset;
  if (prefix.empty()) prefix = kVisualeffects;
  prefix += ':';
  // Shared, so copies of the matcher use one set; the transparent comparison lets it be searched
  // with a view without building a string.
  auto groups = std::make_shared<std::set<std::string, std::less<>>>();
  // Resolved without manifest settings, so the groups that count are the defaults and the
  // consumer's own.
  for (const auto& [name, group] : resolveAccessoryVisualeffectsPolicy(nullptr, consumer).Groups) {
    if (std::string_view n = base::TrimSpace(name); !n.empty()) groups->emplace(n);
  }
  if (groups->empty()) return std::nullopt;
  return autogenLockKeyMatcher([prefix = std::move(prefix), groups](std::string_view key) {
    if (!key.starts_with(prefix)) return false;
    key.remove_prefix(prefix.size());
    const size_t slash = key.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    return groups->contains(key.substr(0, slash));
  });
}

base::Result<std::vector<nativeCollectedDataset>> augmentWithAutogeneratedAccessoryVisualeffects(
    std::vector<nativeCollectedDataset> datasets, const std::vector<autogenManifestEntry>& entries,
    const project::AccessoryVisualeffectsConfig* manifestSettings, const project::AutogenConsumerConfig& consumer) {
  // Without entries the datasets go back untouched, and no lock entry is dropped either.
  if (entries.empty()) return datasets;
  const accessoryVisualeffectsPolicy policy = resolveAccessoryVisualeffectsPolicy(manifestSettings, consumer);
  const auto matcher = autogenConsumerManagedLockKeyMatcher(consumer);

  for (nativeCollectedDataset& d : datasets) {
    if (d.Dataset.Name != kVisualeffects) continue;
    const std::string& name = d.Dataset.Name;
    std::vector<Value::Object>& rows = d.Rows;
    // Holds positions in the row list rather than pointers, so it stays valid while rows are
    // appended. The list must therefore not be reordered until all entries are done.
    std::unordered_map<std::string, size_t> byKey;
    byKey.reserve(rows.size() + entries.size());
    idAllocator ids;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Value* key = findMember(rows[i], "key");
      if (key != nullptr && key->isString() && !key->str().empty()) byKey.insert_or_assign(key->str(), i);
      if (const Value* id = findMember(rows[i], "id"); id != nullptr && id->isInt()) ids.use(id->integer());
    }

    // What the collection holds, completed by the lockfile on disk: an id
    // that the collection dropped comes back for the same model.
    lockData known = d.LockData;
    if (!d.Dataset.LockPath.empty()) {
      if (auto onDisk = loadLockfile(d.Dataset.LockPath)) {
        // An id the collection already holds for a key wins over the one on disk.
        for (auto& [k, id] : *onDisk) known.try_emplace(k, id);
      }
    }
    // Ids known only from the disk are reserved too, so a new model cannot take one that is
    // recorded for another key.
    for (const auto& [k, id] : known) ids.use(id);

    rows.reserve(rows.size() + entries.size());
    // A working copy: the dataset's own lock data stays as it was for the comparison at the end.
    lockData lock = d.LockData;
    std::unordered_set<std::string> produced;
    produced.reserve(entries.size());
    for (const autogenManifestEntry& entry : entries) {
      auto identity = accessoryVisualeffectIdentity(name, entry, policy);
      if (!identity) continue;
      std::string lockKey = accessoryVisualeffectLockKey(name, entry);
      // Recorded for existing and new rows alike, and before the key is moved from below; a key
      // missing here could be dropped by the pruning.
      produced.insert(lockKey);
      if (auto existing = byKey.find(identity->RowKey); existing != byKey.end()) {
        Value::Object& row = rows[existing->second];
        applyDiscoveredAccessoryVisualeffectDefaults(row, d.Columns, identity->ModelStem, identity->Label, policy,
                                                     *identity->Group);
        if (const Value* id = findMember(row, "id"); id != nullptr && id->isInt()) {
          // The id in the row is noted for the model unless the lock already has an entry for it.
          lock.try_emplace(std::move(lockKey), id->integer());
        }
        continue;
      }
      int64_t id = 0;
      // The id is looked up in order: the lock as it stands, the combined lock data by source
      // path, the same by row key, and only then the smallest free id. If the collection dropped a
      // model that the disk records with id 7, its new row gets 7 again.
      if (auto held = lock.find(lockKey); held != lock.end()) {
        id = held->second;
      } else {
        if (auto byLock = known.find(lockKey); byLock != known.end()) {
          id = byLock->second;
        } else if (auto byRow = known.find(identity->RowKey); byRow != known.end()) {
          // An id recorded under the row key is carried over to the key made from the source path.
          id = byRow->second;
        } else {
          id = ids.next();
        }
        lock.emplace(lockKey, id);
      }
      rows.push_back(createDefaultAccessoryVisualeffectRow(d.Columns, id, identity->RowKey, identity->Label,
                                                           identity->ModelStem, policy, *identity->Group));
      // Lets a later entry with the same row key find this row. With the defaults "hfx_a" and
      // "tfx_a" in one folder both become stem "a": the first makes the row, the second adds no
      // row and its lock key gets the same id.
      byKey.insert_or_assign(identity->RowKey, rows.size() - 1);
    }

    if (matcher) {
      // Drops managed keys that no entry produced in this run, such as those of deleted models.
      // Keys that the matcher does not claim are kept, and without a matcher nothing is dropped.
      std::erase_if(lock, [&](const auto& item) { return !produced.contains(item.first) && (*matcher)(item.first); });
    }
    sortRowsByID(rows);
    // Must be compared before the move below. Changes that cancel out do not count as a
    // modification.
    d.LockModified = lock != d.LockData;
    d.LockData = std::move(lock);
  }
  return datasets;
}

// Adds one row for each model stem that the table does not list yet, comparing without regard to
// case. A missing Model column is an error, but only when there are entries to add.
base::Result<std::vector<nativeCollectedDataset>> augmentWithAutogeneratedCachedModels(
    std::vector<nativeCollectedDataset> datasets, const std::vector<autogenManifestEntry>& entries) {
  if (entries.empty()) return datasets;
  for (nativeCollectedDataset& d : datasets) {
    if (d.Dataset.Name != kCachedModels) continue;
    if (std::find(d.Columns.begin(), d.Columns.end(), "Model") == d.Columns.end()) {
      return base::Fail(std::string("cachedmodels dataset must include Model column for cachedmodels_rows autogen"));
    }
    int64_t next = 0;
    std::unordered_set<std::string> listed;
    listed.reserve(d.Rows.size() + entries.size());
    for (const Value::Object& row : d.Rows) {
      // New ids start after the highest one in the table and gaps are not filled: rows with 0, 1
      // and 5 make the first new id 6. An empty table starts at 0.
      if (const Value* id = findMember(row, "id"); id != nullptr && id->isInt()) next = std::max(next, id->integer() + 1);
      const Value* model = findMember(row, "Model");
      if (model == nullptr || !model->isString()) continue;
      std::string_view m = base::TrimSpace(model->str());
      // Null cells are left out, so a placeholder does not count as a listed model.
      if (!m.empty() && m != kNullCell) listed.insert(base::ToLower(m));
    }
    d.Rows.reserve(d.Rows.size() + entries.size());
    for (const autogenManifestEntry& entry : entries) {
      std::string_view stem = base::TrimSpace(entry.ModelStem);
      // The insert both tests and records the stem, so repeats among the entries are skipped too.
      // Of "Torch" and "torch" the first one met is written, in its own spelling.
      if (stem.empty() || !listed.insert(base::ToLower(stem)).second) continue;
      d.Rows.push_back(Value::Object{{"id", Value(next)}, {"Model", Value(stem)}});
      ++next;
    }
  }
  return datasets;
}

}  // namespace kilncraft::topdata
