/*
 * Copies configured value encodings, defaults and row generation onto the dataset descriptors they
 * name, and lengthens collected plain datasets by repeating their highest-level row. The copying
 * functions take the descriptor list by value and hand it back, so calls chain. Encodings and
 * defaults are keyed by lower-cased column, so a lookup must lower-case its name too. Row
 * extension runs on collected rows instead: the first matching pattern is picked for each dataset,
 * which is then moved through the extension and back. A bad pattern or a dataset that does not
 * qualify ends the whole call with an error.
 */
#include "topdata/core/settings.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/project.hpp"
#include "project/settings.hpp"
#include "topdata/core/internal/authoring_sugar.hpp"
#include "topdata/core/internal/dataset_settings.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/sugar.hpp"

namespace kilncraft::topdata {

base::Error compiledOutputsMissing(const project::Project& proj, std::string text) {
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) return st.error();
  return base::Error::New(std::move(text));
}

namespace {

// A configured value (YAML or JSON) as a topdata value; integers stay exact.
Value valueFromConfig(const project::GenericValue& j) {
  using t = project::GenericValue::value_t;
  switch (j.type()) {
    case t::boolean:
      return Value(j.get<bool>());
    case t::number_integer:
      return Value(j.get<int64_t>());
    // Values up to INT64_MAX become signed integers; larger ones fall back to a double, which
    // rounds. 9223372036854775807 stays exact, while 18446744073709551615 becomes
    // 18446744073709551616.
    case t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case t::number_float:
      return Value(j.get<double>());
    case t::string:
      return Value(j.get_ref<const std::string&>());
    case t::array: {
      Value::List list;
      for (const auto& e : j) list.push_back(valueFromConfig(e));
      return Value(std::move(list));
    }
    case t::object: {
      Value::Object obj;
      for (auto it = j.begin(); it != j.end(); ++it) obj.insert_or_assign(it.key(), valueFromConfig(it.value()));
      return Value(std::move(obj));
    }
    // JSON null lands here, as do the binary and discarded kinds, which have no topdata
    // counterpart.
    default:
      return Value();
  }
}

}  // namespace

std::vector<nativeDataset> applyTopDataValueEncodings(std::vector<nativeDataset> datasets,
                                                      const std::vector<project::TopDataValueEncodingConfig>& entries) {
  if (entries.empty()) return datasets;
  // Two passes let an entry naming the dataset beat a "*" entry for the same column wherever each
  // stands in the configuration. With "*"/"NAME" listed after "feat"/"Name", both use the key
  // "name", and the second pass still leaves feat with its own entry.
  for (auto& d : datasets) {
    for (const auto& e : entries) {
      if (e.Dataset == "*") d.ValueEncodings.insert_or_assign(base::ToLower(e.Column), e);
    }
    for (const auto& e : entries) {
      if (e.Dataset == d.Name) d.ValueEncodings.insert_or_assign(base::ToLower(e.Column), e);
    }
  }
  return datasets;
}

std::vector<nativeDataset> applyTopDataValueDefaults(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataValueDefaultConfig>& entries) {
  if (entries.empty()) return datasets;
  for (auto& d : datasets) {
    for (const auto& e : entries) {
      // Precondition: a matching entry holds a Value, since it is dereferenced here. There is no
      // "*" pass as there is for encodings; names are compared exactly.
      if (e.Dataset == d.Name) d.ValueDefaults.insert_or_assign(base::ToLower(e.Column), valueFromConfig(*e.Value));
    }
  }
  return datasets;
}

std::vector<nativeDataset> applyTopDataRowGeneration(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataRowGenerationConfig>& entries) {
  if (entries.empty()) return datasets;
  for (auto& d : datasets) {
    for (const auto& e : entries) {
      if (e.Dataset != d.Name) continue;
      // Mode and minimum row are taken from the same entry, so a later match replaces both
      // together. A dataset that no entry names keeps what it had.
      d.RowGeneration = e.Mode;
      d.RowGenerationMinRow = e.MinimumRow;
    }
  }
  return datasets;
}

// The first matching pattern wins, so specific patterns must stand before broad ones; patterns
// after the match are not checked. A null result means no match and is not an error. The pointer
// refers into `entries`, which must outlive its use.
base::Result<const project::TopDataRowExtensionConfig*> topDataRowExtensionForDataset(
    std::string_view dataset, const std::vector<project::TopDataRowExtensionConfig>& entries) {
  std::string name = project::NormalizedDatasetName(dataset);
  for (const auto& e : entries) {
    auto matched = base::path::MatchChecked(e.Dataset, name);
    if (!matched) {
      return base::Fail(base::Errorf("topdata row extension pattern %q is invalid: %w", e.Dataset, matched.error()));
    }
    if (*matched) return &e;
  }
  return static_cast<const project::TopDataRowExtensionConfig*>(nullptr);
}

base::Result<std::vector<nativeCollectedDataset>> applyTopDataRowExtensions(
    std::vector<nativeCollectedDataset> datasets, const std::vector<project::TopDataRowExtensionConfig>& entries) {
  if (entries.empty()) return datasets;
  for (auto& d : datasets) {
    auto entry = topDataRowExtensionForDataset(d.Dataset.Name, entries);
    if (!entry) return base::Fail(entry.error());
    if (*entry == nullptr) continue;
    // The dataset is moved out of its slot and put back on success. On failure the slot stays
    // moved-from, which is why the error drops the whole list.
    auto extended = extendCollectedRowsByRepeatingLastLevel(**entry, std::move(d));
    if (!extended) return base::Fail(extended.error());
    d = std::move(*extended);
  }
  return datasets;
}

// Checks the dataset, finds its highest id and highest-level row in one scan, then appends one row
// for each level up to the target. With highest id 19, highest level 20 and target 40, it adds 20
// rows: ids 20 to 39 with levels 21 to 40.
base::Result<nativeCollectedDataset> extendCollectedRowsByRepeatingLastLevel(
    const project::TopDataRowExtensionConfig& entry, nativeCollectedDataset dataset) {
  const std::string& name = dataset.Dataset.Name;
  if (dataset.Dataset.Kind != kNativeDatasetPlain) {
    return base::Fail(base::Errorf("dataset %s: topdata row extension supports only plain datasets", name));
  }
  if (entry.Mode != "repeat_last") {
    return base::Fail(base::Errorf("dataset %s: topdata row extension mode %q is not supported", name, entry.Mode));
  }
  auto levelColumn = canonicalColumn(dataset.Columns, entry.LevelColumn);
  if (!levelColumn) {
    return base::Fail(base::Errorf("dataset %s: topdata row extension level_column %q is not present in columns", name,
                                   entry.LevelColumn));
  }
  // With at least one row, the scan below is sure to set `tmpl`.
  if (dataset.Rows.empty()) {
    return base::Fail(base::Errorf("dataset %s: topdata row extension requires at least one authored row", name));
  }
  int64_t highestID = 0;
  int64_t highestLevel = 0;
  const Value::Object* tmpl = nullptr;
  std::vector<int64_t> ids;
  ids.reserve(dataset.Rows.size());
  for (size_t i = 0; i < dataset.Rows.size(); ++i) {
    const Value::Object& row = dataset.Rows[i];
    const Value* idValue = findMember(row, "id");
    // A missing id is turned into a failed result, so it shares the error of an id that is not
    // numeric.
    auto id = idValue != nullptr ? asInt(*idValue) : base::Result<int64_t>(std::unexpect, base::Error::New("no id"));
    if (!id) return base::Fail(base::Errorf("dataset %s: row %d id must be numeric for topdata row extension", name, i));
    const Value* levelValue = lookupField(row, *levelColumn);
    if (levelValue == nullptr) {
      return base::Fail(base::Errorf("dataset %s: row %d missing level_column %q for topdata row extension", name, i,
                                     *levelColumn));
    }
    auto level = asInt(*levelValue);
    if (!level) {
      return base::Fail(base::Errorf("dataset %s: row %d level_column %q must be numeric for topdata row extension",
                                     name, i, *levelColumn));
    }
    // ids[i] belongs to Rows[i]; the sort below relies on this pairing.
    ids.push_back(*id);
    // The first row sets the start value, so ids that are all negative still give the right
    // maximum.
    if (i == 0 || *id > highestID) highestID = *id;
    // The strict comparison keeps the first of several rows sharing the highest level: levels 1,
    // 2, 2 make the second row the template.
    if (tmpl == nullptr || *level > highestLevel) {
      highestLevel = *level;
      tmpl = &row;
    }
  }
  if (entry.TargetLevel < highestLevel) {
    return base::Fail(base::Errorf("dataset %s: topdata row extension target_level %d is below highest authored %s %d",
                                   name, entry.TargetLevel, *levelColumn, highestLevel));
  }
  // Nothing to add, so the rows also keep their authored order; sorting happens only when rows are
  // added.
  if (entry.TargetLevel == highestLevel) return dataset;
  std::vector<Value::Object> added;
  for (int64_t n = 1; n <= entry.TargetLevel - highestLevel; ++n) {
    Value::Object row;
    row.emplace("id", highestID + n);
    // Set before the copying loop, which skips this column, so the template's level does not
    // overwrite the new one.
    row.insert_or_assign(*levelColumn, Value(highestLevel + n));
    // Only listed columns are copied. A template's "key" is thus not repeated on the added rows
    // unless it is itself a column.
    for (const auto& column : dataset.Columns) {
      if (column == *levelColumn || row.contains(column)) continue;
      if (const Value* v = lookupField(*tmpl, column)) row.emplace(column, cloneAuthoringValue(*v));
    }
    added.push_back(std::move(row));
  }
  // Order the authored rows by id (their ids read above), then append the
  // added rows, whose ids lie above all of them.
  std::vector<size_t> order(dataset.Rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices reuses the ids already read, and the stable sort keeps rows with equal ids in
  // authored order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
  std::vector<Value::Object> rows;
  rows.reserve(order.size() + added.size());
  // `tmpl` points into dataset.Rows, so the added rows had to be built before the rows are moved
  // out here.
  for (size_t i : order) rows.push_back(std::move(dataset.Rows[i]));
  for (auto& row : added) rows.push_back(std::move(row));
  dataset.Rows = std::move(rows);
  return dataset;
}

}  // namespace kilncraft::topdata
