/*
 * Completes the rows of the datasets whose name starts with "parts/". normalizePartsRowsACBonus
 * fills configured defaults and recomputes the ACBONUS cells that are set;
 * augmentWithAutogeneratedPartsWithConfig completes or adds a row for each id in the inventory;
 * applyPartOverridesWithConfig lays cells from JSON files over existing rows. Each takes the
 * datasets by value and hands them back, so no state lives between the passes. An override may
 * only name a row that exists, so rows for discovered models have to be added before overrides are
 * applied. The bonus policy is resolved once per dataset into an acBonusRule.
 */
#include "topdata/autogen/internal/parts_discovery.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/numformat.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "project/config.hpp"
#include "topdata/autogen/internal/manifest.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kAscending = "ascending_row_id_sort_key";
constexpr std::string_view kDescending = "descending_row_id_sort_key";
constexpr std::string_view kFixed = "fixed";

// The row's id when it is an integer.
std::optional<int64_t> integerRowID(const Value::Object& row) {
  const Value* id = findMember(row, "id");
  // An id held as text, such as "12", counts as none.
  if (id == nullptr || !id->isInt()) return std::nullopt;
  return id->integer();
}

// The ACBONUS policy of one dataset, resolved once: the strategy, its
// operands and the parsed format.
class acBonusRule {
 public:
  acBonusRule() = default;
  // kind_ leaves None only after the checks for its strategy have passed, so each early return
  // gives a rule whose value() is empty. Fixed needs neither divisor nor format and returns before
  // they are looked at.
  explicit acBonusRule(const project::PartsRowsACBonusPolicy& policy) {
    const std::string_view strategy = policy.Strategy;
    if (strategy == kFixed) {
      kind_ = Kind::Fixed;
      value_ = policy.Value;
      return;
    }
    if (strategy != kAscending && strategy != kDescending) return;
    // A divisor of 0 would put an infinite or NaN quotient into a 2DA cell,
    // and a format the formatter refuses would put its fault marker there:
    // both give no value, as an unknown strategy does.
    if (policy.Divisor == 0) return;
    std::string_view format = policy.Format;
    if (format.empty()) format = "%.2f";
    auto parsed = base::NumberFormat::Parse(format);
    if (!parsed) return;
    format_.emplace(std::move(*parsed));
    kind_ = strategy == kAscending ? Kind::Ascending : Kind::Descending;
    max_ = policy.MaxRowID;
    divisor_ = policy.Divisor;
  }

  bool any() const { return kind_ != Kind::None; }

  std::optional<std::string> value(int64_t rowID) const {
    switch (kind_) {
      case Kind::None:
        return std::nullopt;
      case Kind::Fixed:
        return value_;
      case Kind::Ascending:
        // The casts come before the division, which would otherwise drop the fraction: row 50 with
        // a divisor of 100 is 0.5, and "%.2f" renders "0.50".
        return format_->Render(static_cast<double>(rowID) / static_cast<double>(divisor_));
      case Kind::Descending:
        // With max_ 200 and a divisor of 100, row 50 gives "1.50" and row 200 gives "0.00". Rows
        // above max_ are not clamped: row 250 gives "-0.50".
        return format_->Render((static_cast<double>(max_) - static_cast<double>(rowID)) /
                               static_cast<double>(divisor_));
    }
    return std::nullopt;
  }

 private:
  enum class Kind { None, Fixed, Ascending, Descending };
  Kind kind_ = Kind::None;
  std::string value_;
  int64_t max_ = 0;
  int64_t divisor_ = 1;
  // Set only for Ascending and Descending, the kinds under which value() dereferences it.
  std::optional<base::NumberFormat> format_;
};

acBonusRule ruleForDataset(std::string_view datasetName, const project::PartsRowsConfig& settings) {
  auto policy = partsRowsACBonusPolicyForDataset(datasetName, settings);
  return policy ? acBonusRule(*policy) : acBonusRule();
}

// Fills every row default with a non-blank key into its column when unset.
void fillRowDefaults(Value::Object& row, const project::PartsRowsConfig& settings) {
  for (const auto& [column, value] : settings.RowDefaults) {
    if (base::IsBlank(column) || !isUnsetPartValue(row, column)) continue;
    row.insert_or_assign(column, Value(value));
  }
}

// Without onlyUnset the "0" replaces whatever is there. newPartRow calls it that way after the row
// defaults, so a default for a listed HIDE column does not survive in a new row, while
// completePartRow keeps it.
void fillHideColumns(Value::Object& row, const std::vector<std::string>& columns, bool onlyUnset) {
  for (const std::string& c : columns) {
    if (!c.starts_with("HIDE")) continue;
    if (onlyUnset && !isUnsetPartValue(row, c)) continue;
    row.insert_or_assign(c, Value("0"));
  }
}

// The layers go on in order and later ones replace earlier ones: built-in cells, row defaults, the
// bonus rule, then the HIDE columns. A row default for ACBONUS therefore holds only when the rule
// has no value for the dataset.
Value::Object newPartRow(int64_t id, const std::vector<std::string>& columns,
                         const project::PartsRowsConfig& settings, const acBonusRule& rule) {
  Value::Object row{{"id", Value(id)}, {"COSTMODIFIER", Value("0")}, {"ACBONUS", Value("0.00")}};
  for (const auto& [column, value] : settings.RowDefaults) {
    if (!base::IsBlank(column)) row.insert_or_assign(column, Value(value));
  }
  if (auto v = rule.value(id)) row.insert_or_assign("ACBONUS", Value(std::move(*v)));
  fillHideColumns(row, columns, false);
  return row;
}

// Fills only unset cells, except that a bonus from the rule also replaces an ACBONUS already set.
// The order decides who wins: COSTMODIFIER gets its "0" before the row defaults, so a default for
// it has no effect here, whereas ACBONUS gets "0.00" after them and keeps a configured default.
void completePartRow(Value::Object& row, const std::vector<std::string>& columns,
                     const project::PartsRowsConfig& settings, const acBonusRule& rule) {
  if (isUnsetPartValue(row, "COSTMODIFIER")) row.insert_or_assign("COSTMODIFIER", Value("0"));
  fillRowDefaults(row, settings);
  if (isUnsetPartValue(row, "ACBONUS")) row.insert_or_assign("ACBONUS", Value("0.00"));
  // A row without an integer id is reckoned as row 0.
  if (auto v = rule.value(integerRowID(row).value_or(0))) row.insert_or_assign("ACBONUS", Value(std::move(*v)));
  fillHideColumns(row, columns, true);
}

}  // namespace

// ---------------------------------------------------------------- recognition

bool isPartsDataset(std::string_view name) { return name.starts_with("parts/"); }

std::string extractPartCategory(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(name.substr(slash + 1));
}

// The assets use "leg" where the dataset is named "legs". This form is for the inventory lookup;
// bonus policies and override files go by the unchanged "legs".
std::string partAssetCategoryForDataset(std::string_view name) {
  std::string category = extractPartCategory(name);
  if (category == "legs") return "leg";
  return category;
}

bool isSupportedPartCategory(std::string_view category) { return isAutogenPartCategory(category); }

// A single row with a non-blank text key rules out the whole dataset, while a dataset without rows
// is eligible.
bool isAutogenEligiblePartsDataset(const nativeCollectedDataset& d) {
  if (!isPartsDataset(d.Dataset.Name)) return false;
  return std::none_of(d.Rows.begin(), d.Rows.end(), [](const Value::Object& row) {
    const Value* key = findMember(row, "key");
    return key != nullptr && key->isString() && !base::IsBlank(key->str());
  });
}

// A missing cell, null, "" and kNullCell all count as unset. "0" and a number 0 count as set, so
// defaults do not replace them.
bool isUnsetPartValue(const Value::Object& row, std::string_view column) {
  const Value* v = findMember(row, column);
  if (v == nullptr || v->isNull()) return true;
  return v->isString() && (v->str().empty() || v->str() == kNullCell);
}

// Sorts pairs of id and index, so each row is moved once at the end. Rows without an integer id
// sort as 0, and equal ids keep their order: ids 5, 3 and none come out as none, 3, 5. Rows
// already in order are not moved.
void sortRowsByID(std::vector<Value::Object>& rows) {
  std::vector<std::pair<int64_t, size_t>> order;
  order.reserve(rows.size());
  bool sorted = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    order.emplace_back(integerRowID(rows[i]).value_or(0), i);
    if (i > 0 && order[i].first < order[i - 1].first) sorted = false;
  }
  if (sorted) return;
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Value::Object> out;
  out.reserve(rows.size());
  for (const auto& [id, i] : order) out.push_back(std::move(rows[i]));
  rows = std::move(out);
}

// ---------------------------------------------------------------- AC bonus

bool partsRowsACBonusConfigured(const project::PartsRowsConfig& settings) {
  // An entry in ACBonus.Datasets counts here even when its Strategy is empty; the policy lookup
  // passes over such an entry.
  if (!settings.ACBonus.Default.Strategy.empty()) return true;
  if (!settings.ACBonus.Datasets.empty()) return true;
  return std::any_of(settings.Datasets.begin(), settings.Datasets.end(),
                     [](const auto& entry) { return !entry.second.ACBonus.Strategy.empty(); });
}

// The search goes from ACBonus.Datasets to the ACBonus of the dataset's own settings and then to
// the default. An entry with an empty Strategy is passed over rather than switching the bonus off.
// The key is the last part of the name, so "parts/legs" is found under "legs".
std::optional<project::PartsRowsACBonusPolicy> partsRowsACBonusPolicyForDataset(
    std::string_view datasetName, const project::PartsRowsConfig& settings) {
  const std::string category = extractPartCategory(datasetName);
  if (auto it = settings.ACBonus.Datasets.find(category);
      it != settings.ACBonus.Datasets.end() && !it->second.Strategy.empty()) {
    return it->second;
  }
  if (auto it = settings.Datasets.find(category);
      it != settings.Datasets.end() && !it->second.ACBonus.Strategy.empty()) {
    return it->second.ACBonus;
  }
  if (!settings.ACBonus.Default.Strategy.empty()) return settings.ACBonus.Default;
  return std::nullopt;
}

std::optional<std::string> partsRowsACBonusValue(const project::PartsRowsACBonusPolicy& policy, int64_t rowID) {
  return acBonusRule(policy).value(rowID);
}

std::optional<std::string> configuredPartsRowsACBonusValue(int64_t rowID, std::string_view datasetName,
                                                           const project::PartsRowsConfig& settings) {
  return ruleForDataset(datasetName, settings).value(rowID);
}

base::Result<std::vector<nativeCollectedDataset>> normalizePartsRowsACBonus(
    std::vector<nativeCollectedDataset> datasets, const project::PartsRowsConfig& settings) {
  if (!partsRowsACBonusConfigured(settings) && settings.RowDefaults.empty()) return datasets;
  for (nativeCollectedDataset& d : datasets) {
    if (!isPartsDataset(d.Dataset.Name)) continue;
    const acBonusRule rule = ruleForDataset(d.Dataset.Name, settings);
    for (Value::Object& row : d.Rows) {
      fillRowDefaults(row, settings);
      // Tested after the defaults, so a default for ACBONUS keeps the row in play. A row still
      // without one gets a null COSTMODIFIER, even over a set value, and no bonus is worked out
      // for it.
      if (isUnsetPartValue(row, "ACBONUS")) {
        row.insert_or_assign("COSTMODIFIER", Value(kNullCell));
        continue;
      }
      const auto id = integerRowID(row);
      // Without an integer id the ACBONUS stays as it is, unlike completePartRow, which reckons
      // such a row as 0.
      if (!id) continue;
      if (auto v = rule.value(*id)) row.insert_or_assign("ACBONUS", Value(std::move(*v)));
    }
  }
  return datasets;
}

// ---------------------------------------------------------------- generated rows

Value::Object createDefaultPartRowForDataset(int64_t id, std::string_view datasetName,
                                             const std::vector<std::string>& columns,
                                             const project::PartsRowsConfig& settings) {
  return newPartRow(id, columns, settings, ruleForDataset(datasetName, settings));
}

void applyDiscoveredPartDefaultsWithConfig(Value::Object& row, std::string_view datasetName,
                                           const std::vector<std::string>& columns,
                                           const project::PartsRowsConfig& settings) {
  completePartRow(row, columns, settings, ruleForDataset(datasetName, settings));
}

std::vector<nativeCollectedDataset> augmentWithAutogeneratedPartsWithConfig(
    std::vector<nativeCollectedDataset> datasets, const autogenPartsInventory& inventory,
    const project::PartsRowsConfig& settings) {
  if (inventory.empty()) return datasets;
  for (nativeCollectedDataset& d : datasets) {
    if (!isAutogenEligiblePartsDataset(d)) continue;
    const std::string category = partAssetCategoryForDataset(d.Dataset.Name);
    if (!isSupportedPartCategory(category)) continue;
    auto ids = inventory.find(category);
    if (ids == inventory.end() || ids->second.empty()) continue;

    const acBonusRule rule = ruleForDataset(d.Dataset.Name, settings);
    // Holds indexes into d.Rows, which stay right while rows are only appended; that is why the
    // sort waits until the loop is done. When an id occurs twice, the last row with it is the one
    // completed.
    std::unordered_map<int64_t, size_t> byID;
    byID.reserve(d.Rows.size());
    for (size_t i = 0; i < d.Rows.size(); ++i) {
      if (auto id = integerRowID(d.Rows[i])) byID.insert_or_assign(*id, i);
    }
    d.Rows.reserve(d.Rows.size() + ids->second.size());
    for (int64_t id : ids->second) {
      if (auto it = byID.find(id); it != byID.end()) {
        completePartRow(d.Rows[it->second], d.Columns, settings, rule);
      } else {
        d.Rows.push_back(newPartRow(id, d.Columns, settings, rule));
      }
    }
    sortRowsByID(d.Rows);
  }
  return datasets;
}

std::vector<nativeCollectedDataset> augmentWithAutogeneratedParts(std::vector<nativeCollectedDataset> datasets,
                                                                  const autogenPartsInventory& inventory) {
  // Empty settings mean no row defaults and no bonus policy, so new rows keep an ACBONUS of
  // "0.00".
  return augmentWithAutogeneratedPartsWithConfig(std::move(datasets), inventory, {});
}

// ---------------------------------------------------------------- overrides

base::Result<std::vector<Value::Object>> loadPartOverrides(const std::string& path) {
  if (auto info = base::Stat(path); !info) {
    if (base::IsNotExist(info.error())) return std::vector<Value::Object>{};
    return base::Fail(info.error());
  }
  auto doc = loadJSONObject(path);
  if (!doc) return base::Fail(doc.error());
  std::vector<Value::Object> out;
  auto member = doc->find("overrides");
  if (member == doc->end()) return out;
  if (!member->second.isList()) return base::Fail(base::Errorf("%s: overrides must be an array", path));
  Value::List& list = member->second.list();
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) return base::Fail(base::Errorf("%s: override %d must be an object", path, i));
    out.push_back(std::move(list[i].object()));
  }
  return out;
}

// The category must stand as a whole word between underscores in the file name, letter case aside:
// for "chest", "chest.json", "my_chest.json" and "a_chest_b.json" match, while "chestplate.json"
// does not.
bool partModuleOverrideMatchesCategory(std::string_view path, std::string_view category) {
  const std::string base = base::ToLower(base::path::Base(path));
  const std::string ext = base::path::Ext(base);
  const std::string_view stem = std::string_view(base).substr(0, base.size() - ext.size());
  const std::string cat = base::ToLower(base::TrimSpace(category));
  return stem == cat || stem.starts_with(cat + "_") || stem.ends_with("_" + cat) ||
         stem.find("_" + cat + "_") != std::string_view::npos;
}

base::Result<std::vector<std::string>> partModuleOverridePaths(const std::string& modulesDir,
                                                               std::string_view category) {
  auto info = base::Stat(modulesDir);
  if (!info) {
    if (base::IsNotExist(info.error())) return std::vector<std::string>{};
    return base::Fail(info.error());
  }
  if (!info->is_dir()) {
    return base::Fail(base::Errorf("parts module override path %s is not a directory", modulesDir));
  }
  auto all = collectModulePaths(modulesDir);
  if (!all) return all;
  std::vector<std::string> out;
  for (std::string& p : *all) {
    if (partModuleOverrideMatchesCategory(p, category)) out.push_back(std::move(p));
  }
  return out;
}

// The category's own file comes first and the modules follow in the order collectModulePaths
// gives. Since overrides are applied in list order, a module wins over that file for the same
// cell.
base::Result<std::vector<Value::Object>> loadPartOverridesForCategory(const std::string& sourceDir,
                                                                      std::string_view category) {
  const std::string partsDir = base::path::Join(sourceDir, "data", "parts");
  auto out = loadPartOverrides(base::path::Join(partsDir, "overrides", std::string(category) + ".json"));
  if (!out) return out;
  auto modules = partModuleOverridePaths(base::path::Join(partsDir, "modules"), category);
  if (!modules) return base::Fail(modules.error());
  for (const std::string& p : *modules) {
    auto more = loadPartOverrides(p);
    if (!more) return more;
    std::move(more->begin(), more->end(), std::back_inserter(*out));
  }
  return out;
}

// Whole numbers become text, so 7 gives "7" and 3.0 gives "3". Fractions such as 2.5, infinities,
// NaN and values that are not numbers pass through unchanged.
Value normalizePartOverrideValue(const Value& v) {
  if (v.isInt()) return Value(std::to_string(v.integer()));
  if (v.isFloat()) {
    const double f = v.number();
    if (std::isfinite(f) && std::trunc(f) == f) {
      // Whole numbers beyond 64 bits keep every digit rather than wrapping.
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      // The upper bound is exclusive because 2^63 itself does not fit in int64_t, while -2^63
      // does; converting a value out of range would be undefined behaviour.
      if (f >= -kLimit && f < kLimit) return Value(std::to_string(static_cast<int64_t>(f)));
      return Value(base::FormatFloat(f, 'f', -1));
    }
  }
  return v;
}

base::Result<std::vector<nativeCollectedDataset>> applyPartOverridesWithConfig(
    const std::string& sourceDir, std::vector<nativeCollectedDataset> datasets,
    const project::PartsRowsConfig& settings) {
  (void)settings;  // overrides are authored cells; the settings do not shape them
  for (nativeCollectedDataset& d : datasets) {
    if (!isPartsDataset(d.Dataset.Name)) continue;
    const std::string category = extractPartCategory(d.Dataset.Name);
    if (category.empty()) continue;
    auto overrides = loadPartOverridesForCategory(sourceDir, category);
    if (!overrides) return base::Fail(overrides.error());
    if (overrides->empty()) continue;

    std::unordered_map<int64_t, size_t> byID;
    byID.reserve(d.Rows.size());
    for (size_t i = 0; i < d.Rows.size(); ++i) {
      if (auto id = integerRowID(d.Rows[i])) byID.insert_or_assign(*id, i);
    }
    for (size_t n = 0; n < overrides->size(); ++n) {
      Value::Object& o = (*overrides)[n];
      const Value* rawID = findMember(o, "id");
      if (rawID == nullptr) return base::Fail(base::Errorf("parts/%s override %d is missing id", category, n));
      auto id = asInt(*rawID);
      if (!id) return base::Fail(base::Errorf("parts/%s override %d id is not numeric", category, n));
      auto row = byID.find(*id);
      // Overrides change rows but do not add them, so an unknown id fails the whole call.
      if (row == byID.end()) {
        return base::Fail(base::Errorf(
            "parts/%s override %d targets row id %d which is neither a baseline row nor a discovered model row; "
            "author the row in data/parts/%s.json instead",
            category, n, *id, category));
      }
      Value::Object& target = d.Rows[row->second];
      for (auto& [column, value] : o) {
        // The id only picks the row. As it is not written, ids stay put and byID remains right for
        // the next override.
        if (column == "id") continue;
        // Replaces the cell whether it was set or not, so among overrides of the same row and
        // column the last one wins.
        target.insert_or_assign(column, normalizePartOverrideValue(value));
      }
    }
    sortRowsByID(d.Rows);
  }
  return datasets;
}

}  // namespace kilncraft::topdata
