// Configured wiki tables: the tables file, the class progression rows its
// "class_progression" tables show, and the attack rules those rows follow.
//
// The tables file (topdata/wiki/tables.yaml by default), decoded leniently:
//
//   tables:
//     progression:
//       source: class_progression        # class_feats, class_summary, spell_progression
//       class: wiki-table
//       when: "{{ PlayerClass == 1 }}"
//       rows: {levels: "1-20", when: "{{ Level > 0 }}"}
//       class_feats:
//         fields: {Bonus: {when: "{{ List == 1 }}"}}
//       attacks:
//         mode: bab_thresholds           # fixed, or empty for the built-in thresholds
//         thresholds: [{min_bab: 1, attacks: 1}, {min_bab: 8, attacks: 2}]
//         overrides: [{classes: [classes:monk], levels: ["1-5", 9], add: 1}]
//       columns:
//         - {key: Level, value: "{{Level}}"}
//         - key: Saves
//           children: [{key: Fort, value: "{{FortSave}}"}]
//
//   auto defs = loadWikiTableDefinitions(ctx.wikiTablesPath);   // name -> definition
//   auto rows = classProgressionRows(ctx, "1-20", {}, "classes:fighter", *row, {});
//
// The attacks, threshold, override and projection records are shared with
// the wiki data providers, whose loader checks attacks blocks with the same
// validateWikiDataProviderAttacks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTable;
struct wikiTableContext;
struct wikiTemplatePage;

// ---------------------------------------------------------------- records

// A YAML value decoded as written (an integer stays an integer, 2.5 a
// float, "3-1" a text, true a boolean, lists of these) and kept as a Value.
// Copies share the decoded value, which is never changed once read.
class wikiYAMLValue {
 public:
  wikiYAMLValue() = default;
  // A value given in code.
  wikiYAMLValue(Value v);  // NOLINT(google-explicit-constructor)

  // Where the YAML decoder writes the generic value.
  nlohmann::ordered_json& operator*();
  // The value; null when none was given (a YAML null gives a null Value).
  const Value* get() const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

// One projection of class feats onto progression rows: the feats granted
// at a level whose class feat row makes `When` truthy.
struct wikiDataProviderProjectionField {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderProjectionField";
  std::string When;
};

template <class V, base::RecordOf<wikiDataProviderProjectionField> R>
void Fields(V& v, R& r) {
  v("when", r.When);
}

struct wikiDataProviderClassFeatConfig {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderClassFeatConfig";
  std::map<std::string, wikiDataProviderProjectionField> Fields;  // row field -> projection
};

template <class V, base::RecordOf<wikiDataProviderClassFeatConfig> R>
void Fields(V& v, R& r) {
  v("fields", r.Fields);
}

struct wikiDataProviderAttackThreshold {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderAttackThreshold";
  int64_t MinBAB = 0;   // the lowest base attack bonus it applies at
  int64_t Attacks = 0;  // the count from that bonus on
};

template <class V, base::RecordOf<wikiDataProviderAttackThreshold> R>
void Fields(V& v, R& r) {
  v("min_bab", r.MinBAB);
  v("attacks", r.Attacks);
}

struct wikiDataProviderAttackOverrideRule {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderAttackOverrideRule";
  std::vector<std::string> Classes;  // class keys, compared exactly once normalised (trimmed)
  wikiYAMLValue Levels;              // read by parseWikiAttackLevels
  int64_t Attacks = 0;               // replaces the count when positive
  int64_t Add = 0;                   // added to the count otherwise
};

template <class V, base::RecordOf<wikiDataProviderAttackOverrideRule> R>
void Fields(V& v, R& r) {
  v("classes", r.Classes);
  v("levels", r.Levels);
  v("attacks", r.Attacks);
  v("add", r.Add);
}

struct wikiDataProviderAttacksConfig {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderAttacksConfig";
  std::string Field;       // the sequence field; "AttackSequence" when empty
  std::string CountField;  // the count field; "AttackCount" when empty
  std::string Mode;        // "", "fixed" or "bab_thresholds"
  int64_t Step = 0;        // -5 when 0
  int64_t Attacks = 0;     // the "fixed" count
  std::vector<wikiDataProviderAttackThreshold> Thresholds;
  std::vector<wikiDataProviderAttackOverrideRule> Overrides;
};

template <class V, base::RecordOf<wikiDataProviderAttacksConfig> R>
void Fields(V& v, R& r) {
  v("field", r.Field);
  v("count_field", r.CountField);
  v("mode", r.Mode);
  v("step", r.Step);
  v("attacks", r.Attacks);
  v("thresholds", r.Thresholds);
  v("overrides", r.Overrides);
}

struct wikiTableRowsConfig {
  static constexpr std::string_view kTypeName = "topdata.wikiTableRowsConfig";
  std::string Levels;  // class progression level range; "" is 1 to 20
  std::string When;    // row filter, per source row
};

template <class V, base::RecordOf<wikiTableRowsConfig> R>
void Fields(V& v, R& r) {
  v("levels", r.Levels);
  v("when", r.When);
}

struct wikiTableColumn {
  static constexpr std::string_view kTypeName = "topdata.wikiTableColumn";
  std::string Key;
  std::string Label;
  std::string ValueText;  // expression template or literal
  std::string Empty;
  std::string Class;
  std::string Style;
  std::string HeaderClass;
  std::string HeaderStyle;
  bool AllowWikiMarkup = false;
  std::string When;
  std::vector<wikiTableColumn> Children;
};

template <class V, base::RecordOf<wikiTableColumn> R>
void Fields(V& v, R& r) {
  v("key", r.Key);
  v("label", r.Label);
  v("value", r.ValueText);
  v("empty", r.Empty);
  v("class", r.Class);
  v("style", r.Style);
  v("header_class", r.HeaderClass);
  v("header_style", r.HeaderStyle);
  v("allow_wiki_markup", r.AllowWikiMarkup);
  v("when", r.When);
  v("children", r.Children);
}

struct wikiTableDefinition {
  static constexpr std::string_view kTypeName = "topdata.wikiTableDefinition";
  std::string Source;
  std::string Class;
  std::string When;
  wikiTableRowsConfig Rows;
  wikiDataProviderClassFeatConfig ClassFeats;
  wikiDataProviderAttacksConfig Attacks;
  std::vector<wikiTableColumn> Columns;
};

template <class V, base::RecordOf<wikiTableDefinition> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("class", r.Class);
  v("when", r.When);
  v("rows", r.Rows);
  v("class_feats", r.ClassFeats);
  v("attacks", r.Attacks);
  v("columns", r.Columns);
}

struct wikiTableDefinitionsDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiTableDefinitionsDocument";
  std::map<std::string, wikiTableDefinition> Tables;
};

template <class V, base::RecordOf<wikiTableDefinitionsDocument> R>
void Fields(V& v, R& r) {
  v("tables", r.Tables);
}

// Table name (as written) -> definition.
using wikiTableDefinitionMap = std::map<std::string, wikiTableDefinition, std::less<>>;

// ---------------------------------------------------------------- loading

// The definitions of the tables file at `path`, each as the wiki build
// reads it (normalizedWikiTableDefinition); none when the file does not
// exist. Errors: "read wiki table definitions %s: %w", "parse wiki table
// definitions %s: %w", and the checks of parseWikiTableDefinitions.
base::Result<wikiTableDefinitionMap> loadWikiTableDefinitions(const std::string& path);

// A table definition as the wiki build reads it: its attacks block
// normalised (normalizedWikiAttacks). Its source stays as written: the
// render error of an unknown source quotes it so.
wikiTableDefinition normalizedWikiTableDefinition(wikiTableDefinition def);

// An attacks block as the progression rows read it: the mode and the class
// keys of every override trimmed once. The checks run on the block as
// written, before this.
wikiDataProviderAttacksConfig normalizedWikiAttacks(wikiDataProviderAttacksConfig attacks);

// Decodes and checks the tables file's bytes as written; `path` names it
// in messages. Tables are checked in ascending byte order of name, so a
// file with several faults always reports the same one. Errors, each
// beginning "wiki table definitions PATH: table NAME": "missing source", "class feat
// projections require source class_progression", "attacks config requires
// source class_progression", "has class feat projection without field
// name", "class feat projection %s missing when", "missing columns", and
// those of validateWikiTableColumn and validateWikiDataProviderAttacks.
base::Result<wikiTableDefinitionMap> parseWikiTableDefinitions(std::string_view data, const std::string& path);

// Checks a column and, depth first, its children: "wiki table definitions
// %s: table %s has column without key", "... column %s cannot have both
// value and children".
base::Status validateWikiTableColumn(const std::string& path, const std::string& table, const wikiTableColumn& column);

// The first fault of a class_progression source's feat projections, in
// ascending byte order of field, or success. Messages begin `prefix`
// ("wiki table definitions PATH: table NAME"): "has class feat projection
// without field name", "class feat projection %s missing when".
base::Status validateWikiClassFeatProjections(std::string_view prefix, const wikiDataProviderClassFeatConfig& config);

// The first fault of an attacks block, or success. A blank mode passes
// untested. Messages begin "wiki data providers PATH: provider NAME attacks"
// (the tables loader passes its file and the table name).
base::Status validateWikiDataProviderAttacks(const std::string& path, const std::string& name,
                                             const wikiDataProviderAttacksConfig& attacks);

// The levels an override names: an integer above 0, a whole float of at
// least 1, a text with a positive integer or a range ("4-6"), or a list of
// these. Errors: "levels is required", "levels must not be empty", "level
// must be positive", "level must be a positive integer", "level must not be
// empty", "unsupported level value", and parseLevelRange's.
base::Result<std::set<int64_t>> parseWikiAttackLevels(const Value* levels);

// ---------------------------------------------------------------- progression rows

// No level range may end above this level.
inline constexpr int64_t kWikiMaxProgressionLevel = 1000;
// No level may make more attacks than this.
inline constexpr int64_t kWikiMaxAttackCount = 1000;

// A level range: "" is 1 to 20; "N" is N to N; "A-B" (split at the first
// "-", parts trimmed) needs 0 < A <= B. The last level may not exceed
// kWikiMaxProgressionLevel. Error: "bad row range %q" (the trimmed text).
base::Result<std::pair<int64_t, int64_t>> parseLevelRange(std::string_view text);

// The base attack bonus of an attack bonus table ("cls_atk_1": the level,
// "cls_atk_2": 3/4 of it, "cls_atk_3": half of it; any other: 0).
int64_t classBABAtLevel(std::string_view table, int64_t level);

// The built-in thresholds: 1 attack from bonus 1, 2 from 6, 3 from 11, 4 from 16.
const std::vector<wikiDataProviderAttackThreshold>& defaultWikiAttackThresholds();
// 1, then each threshold in list order with positive attacks and min_bab
// at most `bab` sets the count: the last applicable one wins.
int64_t attackCountFromThresholds(const std::vector<wikiDataProviderAttackThreshold>& thresholds, int64_t bab);
// The count before overrides, by the mode (normalised: normalizedWikiAttacks).
int64_t baseClassAttackCount(int64_t bab, const wikiDataProviderAttacksConfig& attacks);
// Whether the override (normalised: normalizedWikiAttacks) applies to the
// class at the level; levels that cannot be read never match.
bool wikiAttackOverrideMatches(const wikiDataProviderAttackOverrideRule& rule, std::string_view classKey,
                               int64_t level);
// The count after every matching override (counts wrap as 64-bit
// integers), at least 1.
int64_t classAttackCount(std::string_view classKey, int64_t bab, int64_t level,
                         const wikiDataProviderAttacksConfig& attacks);
// The configured step, -5 for 0.
int64_t attackStep(const wikiDataProviderAttacksConfig& attacks);
// "+15/+10/+5": `count` (at least 1) bonuses from `bab` by `step`.
std::string formatAttackSequence(int64_t bab, int64_t count, int64_t step);
// "+3", "0", "-3".
std::string formatSignedInt(int64_t n);

// "level_5".
std::string formatLevelNoteKey(int64_t level);
// The row's metadata wiki progression_notes entry for the level, as text,
// trimmed; "" when there is none.
std::string classProgressionNote(const wikiContext& ctx, const Value::Object& classRow, int64_t level);

// "+1 level of existing arcane spellcasting class" and/or the divine
// counterpart, joined with "; "; "" for spellcasters and levels below 1.
std::string classSpellcastingAdvancementNote(const Value::Object& classRow, int64_t level);
bool advancesSpellcastingAtLevel(const Value::Object& classRow, std::string_view field, int64_t level);

// Class level -> spell level -> text of a spell gain or spells known table.
using wikiSpellProgression = std::map<int64_t, std::map<int64_t, std::string>>;
wikiSpellProgression classSpellProgressionByLevel(const wikiTable* table);
// Writes PREFIX + K for each spell level K and PREFIX + "ByLevel" (their
// texts in ascending K) into the row.
void populateClassSpellProgressionFields(Value::Object& row, std::string_view prefix,
                                         const std::map<int64_t, std::string>* levels);
std::vector<int64_t> sortedIntMapKeys(const std::map<int64_t, std::string>& m);

// The feat projections of a progression table: row field -> projection.
using wikiProjectionMap = std::map<std::string, wikiDataProviderProjectionField>;

// One row per level of `levels` for the class: a copy of the class row with
// its base attack bonus, attacks, saves, feats, hit points, notes and spell
// progression. Errors: parseLevelRange's, "class progression field %s
// condition %q: %w", "class progression level %d attack count %d exceeds
// 1000".
base::Result<std::vector<Value::Object>> classProgressionRows(const wikiContext& ctx, std::string_view levels,
                                                              const wikiProjectionMap& projections,
                                                              std::string_view classKey,
                                                              const Value::Object& classRow,
                                                              const wikiDataProviderAttacksConfig& attacks);

// ---------------------------------------------------------------- rendering

// The HTML of the named table for a page: `page` holds the page's id,
// category, key, title, status, row and manual sections (its table name
// and file are set here). The empty text when the table's `when` is false,
// the page is no "classes" page, no row is left or no column is shown.
// Errors: "render wiki template %s for %s: missing table definition %q in
// %s" (template, page id, table, tables file); the table `when`'s error;
// "render wiki table %s for %s: %w" (source rows); "render wiki table %s
// for %s row condition %q: %w"; the cells' errors.
base::Result<std::string> renderConfiguredWikiTable(const wikiContext& ctx, std::string_view templateName,
                                                    std::string_view tableName, const wikiTableContext& page);

// The same for the page a template is being rendered for.
base::Result<std::string> renderConfiguredWikiTable(const wikiContext& ctx, std::string_view templateName,
                                                    std::string_view tableName, const wikiTemplatePage& page);

// The rows of the definition's source for the page: none outside "classes"
// pages and for "spell_progression". Errors: "unknown source %q",
// classProgressionRows'.
base::Result<std::vector<Value::Object>> wikiTableSourceRows(const wikiContext& ctx, const wikiTableDefinition& def,
                                                             const wikiTableContext& page);

// Each field's first truthy value among the rows.
Value::Object aggregateWikiTableVisibilityRow(const std::vector<Value::Object>& rows);

// The columns shown for the aggregate row: copies whose children are the
// shown children. A `when` that is not truthy, or cannot be evaluated,
// hides its column; so does hiding every child.
std::vector<wikiTableColumn> visibleWikiTableColumns(const std::vector<wikiTableColumn>& columns,
                                                     const Value::Object& aggregate, const wikiContext& ctx,
                                                     const wikiTableContext& tableCtx);

// The header rows (one, or two when a shown column has children) of header
// cells, and the leaf columns (pointing into `columns`).
struct wikiTableHeaders {
  std::vector<std::vector<std::string>> Rows;
  std::vector<const wikiTableColumn*> Leaves;
};
wikiTableHeaders buildWikiTableHeaders(const std::vector<wikiTableColumn>& columns);
// The leaves of the columns, depth first, in order.
void leafWikiTableColumns(const std::vector<wikiTableColumn>& columns, std::vector<const wikiTableColumn*>& out);

// One body cell. Error: "render wiki table %s for %s column %s expression
// %q: %w".
base::Result<std::string> renderWikiTableCell(const wikiContext& ctx, const Value::Object& row,
                                              const wikiTableColumn& column, const wikiTableContext& tableCtx);

// ' class="x"' / ' style="x"' of the trimmed, escaped text; "" for a blank one.
std::string attrClass(std::string_view text);
std::string attrStyle(std::string_view text);
// `value` as written unless it is blank, else `fallback`.
std::string defaultStringValue(std::string_view value, std::string_view fallback);

}  // namespace kilncraft::topdata
