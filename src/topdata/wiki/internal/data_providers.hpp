// Wiki data providers: named sources of rows that page templates walk with
// each blocks ({{#each facts}}...{{/each}}). The data file (data.yaml among
// the wiki sources by default), decoded leniently:
//
//   providers:
//     facts:
//       source: facts
//       facts:
//         rows:
//           - {label: "Hit Die", value: "{{HitDie}}"}
//           - {key: bab, label: "Base Attack Bonus", value: "{{AttackBonusTable}}", when: "{{ present(AttackBonusTable) }}"}
//     feat_columns: {source: columns, provider: feats, columns: 3, items_per_column: 10, force_columns: true}
//     feats: {source: class_feats}
//     progression: {source: class_progression, levels: "1-20", attacks: {mode: fixed, attacks: 2}}
//
//   auto providers = loadWikiDataProviders(ctx.wikiDataPath);   // name -> definition
//   auto rows = wikiDataProviderRows(ctx, "facts", page);       // [{Key, Label, Value}, ...]
//
// Sources: "facts", "columns", "class_summary", "class_feats",
// "class_skills", "class_spellbook", "race_feats", "race_name_forms",
// "class_progression". Class sources yield rows on "classes" pages only,
// race sources on "racialtypes" pages only; elsewhere they yield none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/tables.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTableContext;
struct wikiTemplatePage;
class wikiExprValue;

// ---------------------------------------------------------------- records

// One fact: a label and a value template, shown when the condition
// template (if any) is truthy and the value is neither blank nor "****".
struct wikiDataProviderFactRow {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderFactRow";
  std::string Key;  // trimmed by normalizedWikiDataProvider; made from the label when empty
  std::string Label;
  std::string ValueText;
  std::string When;
};

template <class V, base::RecordOf<wikiDataProviderFactRow> R>
void Fields(V& v, R& r) {
  v("key", r.Key);
  v("label", r.Label);
  v("value", r.ValueText);
  v("when", r.When);
}

struct wikiDataProviderFactsConfig {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderFactsConfig";
  std::vector<wikiDataProviderFactRow> Rows;
};

template <class V, base::RecordOf<wikiDataProviderFactsConfig> R>
void Fields(V& v, R& r) {
  v("rows", r.Rows);
}

struct wikiDataProviderDefinition {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProviderDefinition";
  std::string Source;
  std::string Levels;  // class_progression: parseLevelRange, tested when rows are asked for
  wikiDataProviderClassFeatConfig ClassFeats;
  wikiDataProviderAttacksConfig Attacks;
  wikiDataProviderFactsConfig Facts;
  std::string Provider;        // columns: the provider whose rows are split
  int64_t Columns = 0;         // columns: the least number of columns with ForceColumns
  int64_t ItemsPerColumn = 0;  // columns: rows per column
  bool ForceColumns = false;
};

template <class V, base::RecordOf<wikiDataProviderDefinition> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("levels", r.Levels);
  v("class_feats", r.ClassFeats);
  v("attacks", r.Attacks);
  v("facts", r.Facts);
  v("provider", r.Provider);
  v("columns", r.Columns);
  v("items_per_column", r.ItemsPerColumn);
  v("force_columns", r.ForceColumns);
}

struct wikiDataProvidersDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiDataProvidersDocument";
  std::map<std::string, wikiDataProviderDefinition> Providers;
};

template <class V, base::RecordOf<wikiDataProvidersDocument> R>
void Fields(V& v, R& r) {
  v("providers", r.Providers);
}

// Provider name (exactly as written) -> definition.
using wikiDataProviderMap = std::map<std::string, wikiDataProviderDefinition, std::less<>>;

// With force_columns, no provider may ask for more columns than this.
inline constexpr int64_t kWikiMaxForcedColumns = 1000;

// ---------------------------------------------------------------- loading

// The providers of the data file at `path`, each as the wiki build reads
// it (normalizedWikiDataProvider); none when the file does not exist.
// Errors: "read wiki data providers %s: %w", "parse wiki data providers
// %s: %w", and parseWikiDataProviders' checks.
base::Result<wikiDataProviderMap> loadWikiDataProviders(const std::string& path);

// A provider as the rows read it: its source, the provider a columns
// provider splits and each fact's key trimmed once, its attacks block
// normalised (normalizedWikiAttacks). The checks run on the definition as
// written, before this: their messages quote it so.
wikiDataProviderDefinition normalizedWikiDataProvider(wikiDataProviderDefinition def);

// Decodes and checks the data file's bytes as written; `path` names it in
// messages. Providers are visited in ascending byte order of name, so a
// file with several faults always reports the same one. Every message begins "wiki
// data providers PATH: "; then "provider name must not be empty", or
// "provider NAME " and: "missing source", "has unknown source %q", "facts
// source requires rows", "facts row %d missing label", "facts row %d
// missing value", "class feat projections require source
// class_progression", "attacks config requires source class_progression",
// "columns provider missing provider", "columns provider must not
// reference itself", "columns must be a positive integer",
// "items_per_column must be a positive integer", "columns must not exceed
// 1000" (with force_columns), "has class feat projection without field
// name", "class feat projection %s missing when", the attacks block's
// (validateWikiDataProviderAttacks), then "columns provider references
// missing provider %q" and "columns providers form a cycle".
base::Result<wikiDataProviderMap> parseWikiDataProviders(std::string_view data, const std::string& path);

// ---------------------------------------------------------------- rows

// The rows of the provider `name` (looked up exactly; the providers
// normalised: normalizedWikiDataProvider) for the page; the rows belong to
// the caller. Errors: "missing wiki data provider %q in %s"
// (name, data file), "unknown wiki data provider source %q", and those of
// the facts, columns (the inner provider's, unchanged) and class
// progression sources.
base::Result<std::vector<Value::Object>> wikiDataProviderRows(const wikiContext& ctx, std::string_view name,
                                                              const wikiTemplatePage& page);

// One row {Key, Label, Value} per fact that is shown; the key is the
// fact's (normalised) key, else made from its label. Errors: "facts
// provider %s row %d condition %q: %w", "facts provider %s row %d value
// %q: %w".
base::Result<std::vector<Value::Object>> wikiFactRows(const wikiContext& ctx, std::string_view name,
                                                      const std::vector<wikiDataProviderFactRow>& rows,
                                                      const wikiTemplatePage& page);

// A value or condition template over `row`, with the expression context
// (the page, the provider's name as TableName, the data file as
// TablesPath) and lenient on (a name that neither `row` nor the page row
// holds is absent): the trimmed text itself
// when it holds no "{{", else exactly one expression inside "{{" "}}".
// Errors: "mixed literal/expression templates are not supported",
// "unexpected token %q", the expression language's.
base::Result<wikiExprValue> evalWikiDataProviderTemplate(const wikiContext& ctx, std::string_view tmpl,
                                                         const Value::Object* row,
                                                         const wikiTableContext& exprContext);

// "Base Attack Bonus" -> "base_attack_bonus", "Hit Die (d)" -> "hit_die_d":
// lower case, blanks, "-" and "_" as "_", other characters than a-z and
// 0-9 dropped, runs of "_" as one, none at either end.
std::string wikiFactKeyFromLabel(std::string_view label);

// `rows` split into columns of `perColumn` rows: {Index (from 1), Count,
// Items}. As many columns as the rows fill, or `columns` when `force` and
// that is more (the extra columns empty). None when `columns` or
// `perColumn` is below 1.
std::vector<Value::Object> wikiColumnProviderRows(std::vector<Value::Object> rows, int64_t columns,
                                                  int64_t perColumn, bool force);

// The class skills of the class skill table the row's SkillsTable names: a
// copy of each table row whose ClassSkill is exactly "1" and whose skill
// may be linked, with SkillKey, SkillName and (when the skill row exists)
// SkillAbility.
std::vector<Value::Object> classSkillRows(const wikiContext& ctx, const Value::Object& row);

// {FeatKey, FeatName} per linkable feat of the row's FeatsTable: a list of
// references, or the FeatIndex of each row of the race feat table it names.
std::vector<Value::Object> raceFeatRows(const wikiContext& ctx, const Value::Object& row);

// {Label, Value} for "Plural" (NamePlural), "Converted Name" (ConverName)
// and "Lower Name" (ConverNameLower), each when its display text is set.
std::vector<Value::Object> raceNameFormRows(const wikiContext& ctx, const Value::Object& row);

}  // namespace kilncraft::topdata
