/*
 * Turns per-class spellbook JSON files into columns of the spells table. Each file names a class
 * and lists spells by level; parsing yields a spec, and checking the spec against the class and
 * spell rows yields a plan that holds the target column and a level per spell. Applying and
 * validating both go through that same planning step, so they accept and reject the same input.
 * The apply path writes the plans into the spells rows once there are no diagnostics, while the
 * validation path reports the diagnostics or, when there are none, warns about spell modules that
 * set a managed column by hand.
 */
#include "topdata/generation/internal/class_spellbooks.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kClassesDataset = "classes/core";
constexpr std::string_view kSpellsDataset = "spells";

Diagnostic errorAt(const std::string& path, std::string message) {
  return Diagnostic{std::string(kSeverityError), path, std::move(message)};
}

// The result points into `datasets`, so it is valid only while that vector is neither changed nor
// destroyed. The first dataset with the name wins, and nullptr means there is none.
const nativeCollectedDataset* findDataset(const std::vector<nativeCollectedDataset>& datasets, std::string_view name) {
  for (const nativeCollectedDataset& d : datasets) {
    if (d.Dataset.Name == name) return &d;
  }
  return nullptr;
}

// Keyed rows by key; a later row replaces an earlier one.
std::unordered_map<std::string_view, const Value::Object*> rowsByKey(const nativeCollectedDataset& d) {
  // The map owns nothing: its row pointers refer to `d.Rows`, so the dataset must outlive the map
  // and keep its rows in place. Rows without a key are left out.
  std::unordered_map<std::string_view, const Value::Object*> out;
  out.reserve(d.Rows.size());
  for (const Value::Object& row : d.Rows) {
    if (const std::string* key = nativeRowKey(row)) out.insert_or_assign(*key, &row);
  }
  return out;
}

// A level name read as an integer: an optional sign and decimal digits.
std::optional<int64_t> levelNumber(std::string_view name) {
  auto n = base::ParseInt(name, 10, 64);
  if (!n || *n < 0) return std::nullopt;
  return *n;
}

// Keyed by lower-case column name so that a module's column can be looked up whatever its case,
// while the value keeps the spelling to show. Planning lets one spellbook claim a column, so no
// entry is dropped here for accepted plans.
std::map<std::string, managedSpellbookColumn> managedColumns(const std::vector<classSpellbookPlan>& plans) {
  std::map<std::string, managedSpellbookColumn> out;
  for (const classSpellbookPlan& p : plans) {
    out.try_emplace(base::ToLower(p.Column), managedSpellbookColumn{p.Column, p.Spec.Path});
  }
  return out;
}

// Writes one plan into the spells rows.
void applyPlan(const classSpellbookPlan& plan, nativeCollectedDataset& spells) {
  std::string column;
  // A column the table already has keeps its own spelling: if the table says "Bard" and the plan
  // says "bard", the cells go under "Bard".
  if (auto existing = canonicalColumn(spells.Columns, plan.Column)) {
    column = *existing;
  } else {
    column = plan.Column;
    spells.Columns.push_back(column);
    for (Value::Object& row : spells.Rows) {
      // The new column is already in the list here, so each row gains a null cell for it and for
      // any other column it lacks. Cells that exist are left alone.
      for (const std::string& c : spells.Columns) row.try_emplace(c, std::string(kNullCell));
    }
  }
  for (Value::Object& row : spells.Rows) {
    // Cells are taken by exact name: another spelling of the column would
    // shadow nothing and only confuse later readers, so it goes.
    for (auto it = row.begin(); it != row.end();) {
      if (it->first != column && base::EqualFold(it->first, column)) {
        it = row.erase(it);
      } else {
        ++it;
      }
    }
    // The spellbook decides the whole column: a spell it does not list, or a row without a key,
    // gets the null cell even if the row held a value before.
    Value cell = std::string(kNullCell);
    if (const std::string* key = nativeRowKey(row)) {
      if (auto level = plan.SpellLevels.find(*key); level != plan.SpellLevels.end()) cell = level->second;
    }
    row.insert_or_assign(column, std::move(cell));
  }
}

}  // namespace

// The directory part is compared with case and needs a slash before "data", while the extension
// may be in any case, such as ".JSON".
bool isClassSpellbookPath(std::string_view path) {
  const std::string p = base::path::Slashed(path);
  return p.find("/data/classes/spellbooks/") != std::string::npos && base::ToLower(base::path::Ext(p)) == ".json";
}

// Problems are gathered instead of stopping at the first, and the spec comes back even when there
// are some. A caller must look at the diagnostics before relying on it; an empty Class marks a
// file whose class was missing or blank.
std::pair<classSpellbookSpec, std::vector<Diagnostic>> parseClassSpellbookSpec(const std::string& path,
                                                                              const Value::Object& doc) {
  classSpellbookSpec spec;
  spec.Path = path;
  std::vector<Diagnostic> diags;
  // The key is optional: a missing or non-string one leaves it empty without a diagnostic.
  if (const Value* key = findMember(doc, "key"); key != nullptr && key->isString()) {
    spec.Key = std::string(base::TrimSpace(key->str()));
  }
  const Value* cls = findMember(doc, "class");
  if (cls == nullptr || !cls->isString() || base::IsBlank(cls->str())) {
    diags.push_back(errorAt(path, "class spellbook requires class"));
  } else {
    spec.Class = std::string(base::TrimSpace(cls->str()));
    // The malformed reference stays in the spec, so the spec still reaches the later checks of its
    // class and spells.
    if (!spec.Class.starts_with("classes:")) diags.push_back(errorAt(path, "class must use a classes: reference"));
  }
  const Value* levels = findMember(doc, "levels");
  if (levels == nullptr || !levels->isObject()) {
    diags.push_back(errorAt(path, "class spellbook levels must be an object"));
    return {std::move(spec), std::move(diags)};
  }
  for (const auto& [name, value] : levels->object()) {
    const auto level = levelNumber(name);
    if (!level) {
      diags.push_back(errorAt(path, base::Sprintf("level key %q must be a nonnegative integer", name)));
      continue;
    }
    if (!value.isList()) {
      diags.push_back(errorAt(path, base::Sprintf("level %d must be an array", *level)));
      continue;
    }
    // Taken by reference so that two names for one level, such as "1" and "01", add to the same
    // list instead of one replacing the other.
    std::vector<std::string>& spells = spec.Levels[*level];
    for (size_t i = 0; i < value.list().size(); ++i) {
      const Value& e = value.list()[i];
      if (!e.isString() || base::IsBlank(e.str())) {
        // The spell position in these messages counts from 0, so the first entry of level 2 is
        // reported as "level 2 spell 0".
        diags.push_back(errorAt(path, base::Sprintf("level %d spell %d must be a spells: reference", *level, i)));
        continue;
      }
      std::string spell(base::TrimSpace(e.str()));
      if (!spell.starts_with("spells:")) {
        diags.push_back(errorAt(path, base::Sprintf("level %d spell %d must use a spells: reference", *level, i)));
        continue;
      }
      spells.push_back(std::move(spell));
    }
  }
  return {std::move(spec), std::move(diags)};
}

// A failed directory walk ends the load with a single diagnostic, whereas a file that cannot be
// loaded is reported and the remaining files are still read.
std::pair<std::vector<classSpellbookSpec>, std::vector<Diagnostic>> loadClassSpellbookSpecs(const std::string& dir) {
  std::vector<classSpellbookSpec> specs;
  std::vector<Diagnostic> diags;
  auto files = collectModulePaths(dir);
  if (!files) {
    diags.push_back(errorAt(dir, files.error().text()));
    return {std::move(specs), std::move(diags)};
  }
  for (const std::string& file : *files) {
    auto doc = loadJSONObject(file);
    if (!doc) {
      diags.push_back(errorAt(file, doc.error().text()));
      continue;
    }
    auto [spec, found] = parseClassSpellbookSpec(file, *doc);
    diags.insert(diags.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    // A spec with other errors is kept as long as it names a class, so its unknown spells are
    // reported in the same run.
    if (!spec.Class.empty()) specs.push_back(std::move(spec));
  }
  return {std::move(specs), std::move(diags)};
}

// Plans can come back together with diagnostics, because one bad spellbook does not stop the
// others from being planned. Callers must therefore treat the plans as unusable unless the
// diagnostics are empty.
std::pair<std::vector<classSpellbookPlan>, std::vector<Diagnostic>> classSpellbookPlans(
    const std::string& dataDir, const std::vector<nativeCollectedDataset>& datasets) {
  auto [specs, diags] = loadClassSpellbookSpecs(base::path::Join(dataDir, "classes", "spellbooks"));
  std::vector<classSpellbookPlan> plans;
  // With no specs the datasets are not looked at, so a source tree without spellbooks may lack the
  // classes or spells dataset.
  if (specs.empty()) return {std::move(plans), std::move(diags)};
  const nativeCollectedDataset* classes = findDataset(datasets, kClassesDataset);
  const nativeCollectedDataset* spells = findDataset(datasets, kSpellsDataset);
  // Both pointers are dereferenced below, so the first missing dataset ends planning.
  for (auto [dataset, name] : {std::pair{classes, kClassesDataset}, std::pair{spells, kSpellsDataset}}) {
    if (dataset == nullptr) {
      diags.push_back(errorAt(dataDir, base::Sprintf("class spellbooks require canonical dataset %q", name)));
      return {std::move(plans), std::move(diags)};
    }
  }
  const auto classRows = rowsByKey(*classes);
  const auto spellRows = rowsByKey(*spells);
  std::map<std::string, std::string> claimed;  // lower-case column -> spellbook path
  for (classSpellbookSpec& spec : specs) {
    const std::string& path = spec.Path;
    std::string column;
    if (auto row = classRows.find(spec.Class); row == classRows.end()) {
      diags.push_back(errorAt(path, base::Sprintf("unknown class %q", spec.Class)));
    } else if (const Value* c = findMember(*row->second, "SpellTableColumn");
               c == nullptr || !c->isString() || base::IsBlank(c->str()) ||
               base::TrimSpace(c->str()) == kNullCell) {
      diags.push_back(errorAt(path, base::Sprintf("class %q has no SpellTableColumn", spec.Class)));
    } else {
      column = std::string(base::TrimSpace(c->str()));
      // Claims ignore case, so "Bard" and "bard" collide. This keeps one plan from erasing
      // another's cells, since applying a plan removes other spellings of its column. The path is
      // copied because the spec is moved away at the end of the loop.
      auto [owner, fresh] = claimed.try_emplace(base::ToLower(column), path);
      if (!fresh) {
        diags.push_back(errorAt(path, base::Sprintf("SpellTableColumn %q is already managed by %s", column, owner->second)));
        // An empty column means no plan is made for this spec, but its spells are still checked
        // below.
        column.clear();
      }
    }
    std::map<std::string, int64_t> placed;
    for (const auto& [level, list] : spec.Levels) {
      for (const std::string& spell : list) {
        if (!spellRows.contains(spell)) {
          diags.push_back(errorAt(path, base::Sprintf("unknown spell %q", spell)));
          continue;
        }
        // The first level seen for a spell is kept and any repeat is an error, even within one
        // level: a spell listed twice under 2 is reported at both level 2 and level 2.
        auto [at, fresh] = placed.try_emplace(spell, level);
        if (!fresh) {
          diags.push_back(errorAt(
              path, base::Sprintf("spell %q appears at both level %d and level %d", spell, at->second, level)));
        }
      }
    }
    // `path` refers into the spec, so it must not be used after this move.
    if (!column.empty()) plans.push_back(classSpellbookPlan{std::move(spec), std::move(column), std::move(placed)});
  }
  return {std::move(plans), std::move(diags)};
}

// Either all plans are applied or the call fails before any row is touched. The datasets are taken
// by value and handed back, unchanged when there are no plans.
base::Result<std::vector<nativeCollectedDataset>> applyClassSpellbooks(const std::string& sourceDir,
                                                                      std::vector<nativeCollectedDataset> datasets) {
  auto [plans, diags] = classSpellbookPlans(base::path::Join(sourceDir, "data"), datasets);
  if (!diags.empty()) {
    return base::Fail(base::Errorf("class spellbook validation failed: %s", diagnosticsTextForError(diags)));
  }
  if (plans.empty()) return datasets;
  // Plans exist only when there is a spells dataset; nothing has failed, so
  // the list handed in can take the columns itself.
  auto spells = std::find_if(datasets.begin(), datasets.end(),
                             [](const nativeCollectedDataset& d) { return d.Dataset.Name == kSpellsDataset; });
  // The order of the plans does not affect the cells, since no two share a column, but it sets the
  // order in which new columns are appended.
  for (const classSpellbookPlan& plan : plans) applyPlan(plan, *spells);
  return datasets;
}

namespace {

// Takes the discovery result as it is, so a failed discovery comes back as this function's own
// error. A dataset that was not discovered is simply absent from the output, and planning reports
// it if a spellbook needs it.
base::Result<std::vector<nativeCollectedDataset>> collectSpellbookDatasets(
    const base::Result<std::vector<nativeDataset>>& discovered, nativeReferencedKeysCache* cache) {
  if (!discovered) return base::Fail(discovered.error());
  std::vector<nativeCollectedDataset> out;
  for (const nativeDataset& d : *discovered) {
    if (d.Name != kClassesDataset && d.Name != kSpellsDataset) continue;
    auto collected = collectNativeDataset(d, cache);
    if (!collected) return base::Fail(collected.error());
    out.push_back(std::move(*collected));
  }
  return out;
}

}  // namespace

base::Result<std::vector<nativeCollectedDataset>> collectSpellbookValidationDatasets(const std::string& dataDir) {
  nativeReferencedKeysCache referenced;
  return collectSpellbookDatasets(discoverNativeDatasets(dataDir), &referenced);
}

void validateClassSpellbooks(const std::string& dataDir, ValidationReport& report) {
  nativeReferencedKeysCache referenced;
  validateClassSpellbooks(dataDir, discoverNativeDatasets(dataDir), &referenced, report);
}

// This overload lets a caller reuse its discovery result and referenced-keys cache; the shorter
// one makes both for a single call.
void validateClassSpellbooks(const std::string& dataDir, const base::Result<std::vector<nativeDataset>>& discovered,
                             nativeReferencedKeysCache* cache, ValidationReport& report) {
  auto datasets = collectSpellbookDatasets(discovered, cache);
  if (!datasets) {
    report.Add(kSeverityError, dataDir, base::Sprintf("validate class spellbooks: %s", datasets.error().text()));
    return;
  }
  auto [plans, diags] = classSpellbookPlans(dataDir, *datasets);
  // Moving the strings out leaves the elements in place, so the emptiness check that follows still
  // tells whether there were errors.
  for (Diagnostic& d : diags) report.Add(d.Severity, std::move(d.Path), std::move(d.Message));
  if (!diags.empty()) return;
  warnSpellModulesForManagedSpellbookColumns(dataDir, *datasets, report);
}

void warnSpellModulesForManagedSpellbookColumns(const std::string& dataDir,
                                                const std::vector<nativeCollectedDataset>& datasets,
                                                ValidationReport& report) {
  // Planning is repeated here because this function can be called by itself. Its diagnostics are
  // not reported, and any of them suppresses the warnings.
  auto [plans, diags] = classSpellbookPlans(dataDir, datasets);
  if (!diags.empty() || plans.empty()) return;
  const auto managed = managedColumns(plans);
  auto modules = collectModulePaths(base::path::Join(dataDir, "spells", "modules"));
  if (!modules) {
    report.Add(kSeverityError, dataDir,
               base::Sprintf("collect spell modules for spellbook warnings: %s", modules.error().text()));
    return;
  }
  for (const std::string& path : *modules) {
    auto doc = loadJSONObject(path);
    // A module that does not load gives no warnings and is not reported here.
    if (!doc) continue;
    for (std::string_view member : {"entries", "overrides", "rows"}) {
      if (const Value* v = findMember(*doc, member)) warnSpellbookManagedColumnsInValue(dataDir, path, *v, managed, report);
    }
  }
}

// Rows may be the members of an object, as in {"spells:a": {"Bard": 1}}, or the elements of a
// list, as in [{"Bard": 1}]. Members and elements that are not objects are passed over.
void warnSpellbookManagedColumnsInValue(const std::string& dataDir, const std::string& modulePath, const Value& value,
                                        const std::map<std::string, managedSpellbookColumn>& managed,
                                        ValidationReport& report) {
  if (value.isObject()) {
    for (const auto& [name, member] : value.object()) {
      if (member.isObject()) warnSpellbookManagedColumnsInRow(dataDir, modulePath, member.object(), managed, report);
    }
  } else if (value.isList()) {
    for (const Value& e : value.list()) {
      if (e.isObject()) warnSpellbookManagedColumnsInRow(dataDir, modulePath, e.object(), managed, report);
    }
  }
}

void warnSpellbookManagedColumnsInRow(const std::string& dataDir, const std::string& modulePath,
                                      const Value::Object& row,
                                      const std::map<std::string, managedSpellbookColumn>& managed,
                                      ValidationReport& report) {
  for (const auto& [name, value] : row) {
    auto column = managed.find(base::ToLower(name));
    // A null-like value does not compete with the spellbook, so a module may carry the column as
    // long as it leaves it null.
    if (column == managed.end() || isNullLikeValue(&value)) continue;
    const std::string shown = displayTopdataPath(dataDir, column->second.SpellbookPath);
    report.Add(kSeverityWarning, modulePath,
               base::Sprintf("spell module authors class spell column %q managed by class spellbook %s; use %s instead",
                             column->second.Column, shown, shown));
  }
}

std::string displayTopdataPath(const std::string& dataDir, const std::string& path) {
  // Two levels above the data directory is the base: with "/src/topdata/data" it is "/src", and a
  // spellbook is shown as "topdata/data/classes/spellbooks/bard.json". If no relative path can be
  // formed, the path is shown whole.
  const std::string top = base::path::Dir(base::path::Dir(base::path::Clean(dataDir)));
  auto rel = base::path::Rel(top, path);
  return base::path::Slashed(rel ? *rel : path);
}

std::vector<int64_t> sortedIntKeys(const std::map<int64_t, std::vector<std::string>>& levels) {
  std::vector<int64_t> out;
  out.reserve(levels.size());
  // The map iterates in ascending numeric order, so no sort is needed: levels 10, 0 and 2 come out
  // as 0, 2, 10.
  for (const auto& [level, spells] : levels) out.push_back(level);
  return out;
}

// Joins the messages alone, as in "first; second"; paths and severities are not carried into the
// text.
std::string diagnosticsTextForError(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> messages;
  messages.reserve(diagnostics.size());
  for (const Diagnostic& d : diagnostics) messages.push_back(d.Message);
  return base::JoinStrings(messages, "; ");
}

}  // namespace kilncraft::topdata
