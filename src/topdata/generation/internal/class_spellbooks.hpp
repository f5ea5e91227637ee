// Class spellbooks: each JSON file under data/classes/spellbooks names a
// class and, per spell level, the spells that class casts at that level.
// A compile writes the levels into the class's column of the spells table
// (the class row's SpellTableColumn); the column is then fully managed, so
// every spell the spellbook does not list reads "****" there.
//
//   data/classes/spellbooks/wizard.json:
//     {"class": "classes:wizard", "levels": {"1": ["spells:magicmissile"], "3": ["spells:fireball"]}}
//   classes/core row {"key": "classes:wizard", "SpellTableColumn": "Wiz_Sorc"}
//   -> spells.Wiz_Sorc: magicmissile 1, fireball 3, every other spell "****"
//
// Level names are decimal integers with an optional sign ("+3" and "03"
// both name level 3; their lists are joined, the name first in byte order
// contributing first). A compile stops on any spellbook problem; the
// validation reports them all, and warns about spell modules that still
// author a managed column.
//
// The spec, the compile's and the validation's entries are declared in
// generation.hpp; these are the steps between.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/value.hpp"
#include "topdata/generation/generation.hpp"

namespace kilncraft::topdata {

// One spellbook ready to apply.
struct classSpellbookPlan {
  classSpellbookSpec Spec;
  std::string Column;                           // the class row's SpellTableColumn, trimmed
  std::map<std::string, int64_t> SpellLevels;   // spell key -> level
};

// A spell column some spellbook manages, for the spell module warnings.
struct managedSpellbookColumn {
  std::string Column;         // as the class row spells it
  std::string SpellbookPath;  // the spellbook that manages it
};

// One file's spec; every diagnostic is an error at `path`: "class spellbook
// requires class", "class must use a classes: reference", "class spellbook
// levels must be an object", "level key %q must be a nonnegative integer",
// "level %d must be an array", "level %d spell %d must be a spells:
// reference", "level %d spell %d must use a spells: reference".
std::pair<classSpellbookSpec, std::vector<Diagnostic>> parseClassSpellbookSpec(const std::string& path,
                                                                              const Value::Object& doc);

// The spellbooks of `dataDir`/classes/spellbooks checked against the
// datasets classes/core and spells. Diagnostics besides the files' own:
// "class spellbooks require canonical dataset \"classes/core\"" (or
// "\"spells\"", at `dataDir`), "unknown class %q", "class %q has no
// SpellTableColumn", "SpellTableColumn %q is already managed by %s",
// "unknown spell %q", "spell %q appears at both level %d and level %d".
std::pair<std::vector<classSpellbookPlan>, std::vector<Diagnostic>> classSpellbookPlans(
    const std::string& dataDir, const std::vector<nativeCollectedDataset>& datasets);

// The datasets classes/core and spells of `dataDir`, collected, in
// discovery order.
base::Result<std::vector<nativeCollectedDataset>> collectSpellbookValidationDatasets(const std::string& dataDir);

// Warns about every spell module (JSON files under `dataDir`/spells/modules)
// whose "entries", "overrides" or "rows" author a managed column with a
// value that is not null-like: "spell module authors class spell column %q
// managed by class spellbook %s; use %s instead". Nothing when the
// spellbooks have errors or there are none.
void warnSpellModulesForManagedSpellbookColumns(const std::string& dataDir,
                                                const std::vector<nativeCollectedDataset>& datasets,
                                                ValidationReport& report);

// Managed columns are keyed by their lower-case name. A value's rows are an
// object's member values (by name) or a list's elements that are objects;
// a row's members are visited by name.
void warnSpellbookManagedColumnsInValue(const std::string& dataDir, const std::string& modulePath, const Value& value,
                                        const std::map<std::string, managedSpellbookColumn>& managed,
                                        ValidationReport& report);
void warnSpellbookManagedColumnsInRow(const std::string& dataDir, const std::string& modulePath,
                                      const Value::Object& row,
                                      const std::map<std::string, managedSpellbookColumn>& managed,
                                      ValidationReport& report);

// `path` relative to the directory holding the topdata source (the data
// directory's grandparent), with "/" separators; the path itself, with "/"
// separators, when no relative path can be formed.
std::string displayTopdataPath(const std::string& dataDir, const std::string& path);

}  // namespace kilncraft::topdata
