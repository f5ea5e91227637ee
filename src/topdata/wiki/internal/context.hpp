// The wiki data context (`wikiContext`): what one wiki build looks up,
// loaded once from the topdata JSON sources (never from compiled outputs):
//
//   auto ctx = loadWikiContext(dataDir, sourceDir);   // dataDir: sourceDir/data
//   const Value::Object* row = ctx->row("feat:power_attack");
//   ctx->resolveRowName("feat", row);                  // "Power Attack" (through the dialog)
//   ctx->renderFeatPrerequisites(*row);                // "Str 13, [[Feats/Cleave|Cleave]]"
//
// Beside it: the page statuses ("vanilla", "modified", "new") collected from
// where rows are authored, the row value helpers, and the row text
// operations that pages, tables and formatters share. None of the row
// operations fails: what cannot be resolved gives the empty text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/progress.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/data_providers.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/visibility.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- context

// A class or race table loaded for wiki pages. Filed under its OutputStem
// and, when Key is not empty, under Key too.
struct wikiTable {
  std::string Key;         // the table's key, may be empty
  std::string Output;      // the output file name ("cls_feat_fight.2da")
  std::string OutputStem;  // Output without its last extension
  std::vector<Value::Object> Rows;
};

// Table name -> table; one table may be filed under two names.
using wikiTableMap = std::map<std::string, std::shared_ptr<const wikiTable>, std::less<>>;
// Row key -> row, borrowed from the context's row storage.
using wikiRowMap = std::map<std::string, const Value::Object*, std::less<>>;
// Row id -> row key.
using wikiIDMap = std::map<int64_t, std::string>;
// Row key -> status.
using wikiStatusMap = std::map<std::string, std::string, std::less<>>;
// The references a text resolution is following: row key, ".", field.
using wikiVisitedSet = std::unordered_set<std::string>;
// A display name for a row key ("" when it has none).
using wikiNameResolver = std::function<std::string(const std::string& key)>;

struct wikiContext {
  wikiContext() = default;
  wikiContext(const wikiContext&) = delete;  // the row maps point into rowStorage
  wikiContext& operator=(const wikiContext&) = delete;
  wikiContext(wikiContext&&) = default;
  wikiContext& operator=(wikiContext&&) = default;

  // Filled by loadWikiContext.
  std::map<std::string, std::string, std::less<>> dialog;  // talk-table key -> text
  wikiRowMap rowsByKey;  // the union of the seven row maps below
  wikiRowMap featRows;
  wikiIDMap featIDToKey;
  wikiRowMap skillRows;
  wikiIDMap skillIDToKey;
  wikiRowMap spellRows;
  wikiRowMap baseitemRows;
  wikiRowMap classRows;
  wikiIDMap classIDToKey;
  wikiRowMap raceRows;
  wikiIDMap raceIDToKey;
  wikiRowMap masterfeatRows;
  wikiTableMap classFeatTables;
  wikiTableMap classSkillTables;
  wikiTableMap classBonusTables;
  wikiTableMap classSaveTables;
  wikiTableMap classSpellGainTables;
  wikiTableMap classSpellKnownTables;
  std::map<std::string, classSpellbookSpec> classSpellbooks;  // class -> spellbook
  wikiTableMap raceFeatTables;
  std::map<std::string, wikiStatusMap> statuses;  // dataset -> (row key -> status)
  std::set<std::string> implementedFeats;

  // Filled by the build driver; empty after loadWikiContext.
  std::vector<wikiManualSection> manualSections;
  std::string templateDir;
  // The page template files read once from templateDir (readWikiTemplateFiles):
  // file name -> its text, "" when there is none, or the read error.
  std::map<std::string, base::Result<std::string>, std::less<>> templateTexts;
  std::string wikiTablesPath;
  wikiTableDefinitionMap wikiTableDefinitions;  // from loadWikiTableDefinitions
  std::string wikiDataPath;
  wikiDataProviderMap wikiDataProviders;  // from loadWikiDataProviders
  std::map<std::string, std::string> namespaceTitles;  // namespace id -> title
  std::map<std::string, std::string> namespacePaths;   // namespace id -> canonical path
  std::string alignmentLinkPattern;
  std::string alignmentLinkFormat;
  // The loaded visibility policy and its index (loadWikiVisibility); none
  // without a visibility file.
  std::shared_ptr<const wikiVisibilityDefinitions> visibilityPolicy;
  std::shared_ptr<const wikiVisibilityIndex> visibleWikiKeys;

  // Owns every row the row maps point at (the collected datasets' rows,
  // moved here; a vector's elements keep their addresses when it moves).
  std::vector<std::vector<Value::Object>> rowStorage;
  // Masterfeat row id -> key, built with the row maps (the first key in
  // byte order wins an id two rows share).
  wikiIDMap masterfeatIDToKey;

  // The row of `key` in rowsByKey, or null.
  const Value::Object* row(std::string_view key) const;

  // ---- statuses

  // The row's own explicit status, else the status collected for `key`
  // under `dataset`, else "vanilla".
  std::string pageStatus(std::string_view dataset, std::string_view key, const Value::Object* row) const;

  // ---- references, values and implemented feats

  // Whether `key` may be linked; every reference asks. Yes for an empty key
  // or without a visibility policy; else the index's answer for a key it
  // holds; else yes exactly when the policy does not govern the key's
  // dataset (the text before its first ":"). One hash lookup, no allocation.
  bool canReferenceWikiKey(std::string_view key) const;

  // Masterfeat key -> the feat keys (ascending) whose MASTERFEAT names it.
  std::map<std::string, std::vector<std::string>> masterfeatGroups() const;

  // The masterfeat key a value names: its reference key when that begins
  // with "masterfeats:", else the masterfeat whose id asInt reads from it.
  std::string masterfeatGroupKey(const Value& value) const;

  // The table a row's table field names in `tables`: a text by that name,
  // an object's "table" text by its output stem; null otherwise.
  static const wikiTable* tableForValue(const Value* value, const wikiTableMap& tables);

  // The feat keys that some playable class or race can gain, through its
  // feat and bonus feat tables; a masterfeat stands for its feats.
  std::set<std::string> collectImplementedFeatKeys() const;

  std::string resolveFeatName(const std::string& key) const;
  std::string resolveClassName(const std::string& key) const;
  std::string resolveSkillName(const std::string& key) const;
  std::string resolveSpellName(const std::string& key) const;
  std::string resolveRaceName(const std::string& key) const;
  std::string resolveBaseItemName(const std::string& key) const;

  // The public wiki path of the key's page, titled with the row's name, else
  // `fallback`, else the key; "" when the key has no page.
  std::string publicWikiTargetForKey(std::string_view key, std::string_view fallback) const;

  // ---- row text

  // False for an absent row and for a tool-like "spells" or "classes" row;
  // else whether the row has both a name and a description.
  bool wikiRowCanRender(std::string_view dataset, const Value::Object* row) const;
  std::string resolveRowName(std::string_view dataset, const Value::Object* row) const;
  std::string resolveRowDescription(std::string_view dataset, const Value::Object* row) const;
  // The display text of a field value: talk-table numbers and keys, inline
  // payloads (their text, a reference to another row's field, or a key).
  // `visited` (optional) holds the references already being followed.
  std::string resolveTextValue(const Value* value, wikiVisitedSet* visited = nullptr) const;
  // "[[target|label]]", the label alone when the key has no page, or "" for
  // no key or a key that may not be linked.
  std::string renderReference(const Value& value, const wikiIDMap* ids, const wikiNameResolver& names) const;
  // Feat references of each value, joined with ", ".
  std::string renderReferenceList(const Value::List& values) const;
  // The feats of the race table the row's FeatsTable names, joined with ", ".
  std::string renderRaceFeatList(const Value::Object& row) const;
  // The prerequisites of a feat row, joined with ", ".
  std::string renderFeatPrerequisites(const Value::Object& row) const;
  // The row's generate override: "0", "1", a status word, or "".
  std::string wikiGenerateOverride(const Value::Object& row) const;
  // The list under the row's metadata wiki "reqfeats"; empty otherwise.
  Value::List wikiReqFeats(const Value::Object& row) const;

 private:
  std::string nameOf(const wikiRowMap& rows, std::string_view dataset, const std::string& key) const;
  // resolveRowName of a row under the dataset its key names, remembered:
  // rows do not change once loaded, and references name the same rows again
  // and again. The context is used on one thread only.
  const std::string& keyedRowName(std::string_view key, const Value::Object* row) const;
  mutable std::unordered_map<const Value::Object*, std::string> rowNames_;
  std::string featReference(const Value* value) const;
  // The feats the table's rows name into `out`; a masterfeat stands for its
  // feats (`groups`, filled with masterfeatGroups on first use).
  void addTableFeats(const wikiTable& table, std::optional<std::map<std::string, std::vector<std::string>>>& groups,
                     std::set<std::string>& out) const;
};

class nativeSourceDocuments;
class nativeReferencedKeysCache;

// Loads the context from the JSON sources: the base dialog of `sourceDir`,
// the feat, skill, spell, base item, class, racial type and masterfeat rows
// of `dataDir`, the class and race tables, the class spellbooks, the
// statuses and the implemented feats. A missing dialog file, dataset or
// table directory is no error. Errors: those of the dialog, discovery,
// collection, racial types and tables, unchanged; "load class spellbooks
// for wiki: %s" with the spellbook diagnostics.
base::Result<wikiContext> loadWikiContext(const std::string& dataDir, const std::string& sourceDir);

// The "racialtypes/" datasets of `discovered` that give racialtypes.2da or
// have a table key, their rows collected (collectNativeDatasetRows, through
// `docs` and `referenced` when given); without any, the racial type
// registry's.
base::Result<std::vector<nativeCollectedDataset>> collectWikiRacialtypesDatasets(
    const std::string& dataDir, const std::vector<nativeDataset>& discovered, nativeSourceDocuments* docs = nullptr,
    nativeReferencedKeysCache* referenced = nullptr);

// The statuses of racialtypes/core when it exists, else of the registry.
wikiStatusMap collectWikiRacialtypeStatuses(const std::string& dataDir);

// The JSON tables below `dir` (lock.json and global.json excepted) by output
// stem and key; none for a missing directory. Errors: the lookup's and the
// walk's, loadJSONObject's, "%s must be a directory", "%s: rows must be an
// array", "%s: row must be an object". A file read ahead in `docs` (when
// given) is taken from there instead of being read again.
base::Result<wikiTableMap> loadWikiTables(const std::string& dir, nativeSourceDocuments* docs = nullptr);
// loadWikiTables of each directory, a later directory's table replacing an
// earlier one of the same name.
base::Result<wikiTableMap> loadWikiTablesFromDirs(const std::vector<std::string>& dirs,
                                                  nativeSourceDocuments* docs = nullptr);

// ---------------------------------------------------------------- statuses

// A text, lower-cased and trimmed, when it is "0", "1", "vanilla",
// "modified" or "new"; "" for anything else (numbers included).
std::string normalizeWikiScalar(const Value* value);

// The `wiki` object of the row's metadata; none when the row has no
// metadata, it fails to parse (counted as none) or holds no such object.
std::optional<Value::Object> wikiRowMetadata(const Value::Object& row);

// Row key -> status of a dataset directory: base.json rows "vanilla", rows
// that module files (modules, then generated) touch "modified" when known
// and "new" otherwise, explicit statuses of the rows applied as they are
// met. Unreadable or malformed files and parts are skipped. base.json and
// the module files come from `docs` when read ahead there.
wikiStatusMap collectDatasetStatuses(const std::string& dir, const nativeSourceDocuments* docs = nullptr);

// The same for the racial type registry directory: base.json rows
// "vanilla", each race file below races "modified" or "new", with the
// explicit status of the file and then of its core object.
wikiStatusMap collectRaceStatuses(const std::string& dir);

// The explicit statuses of the keyed rows of the base file at `path`.
void mergeExplicitWikiStatuses(const std::string& path, wikiStatusMap& statuses);

// statuses[key] = the row's explicit status, when it has one.
void mergeRowWikiStatus(const std::string& key, const Value::Object& row, wikiStatusMap& statuses);

// The status callout paragraph of a page for `dataset`.
std::string buildWikiStatusBlock(std::string_view status, std::string_view dataset);

// ---------------------------------------------------------------- row values

// The field (lookupField), or null.
const Value* fieldValue(const Value::Object& row, std::string_view name);

// The field as display text: a text as it stands ("****" gives ""), an
// integer in decimal, a float truncated toward zero; "" for anything else,
// a float that has no 64-bit integer part included.
std::string stringValue(const Value::Object& row, std::string_view name);

// The row key a value names: a text holding ":", an object's "key" or "id"
// holding ":", or an id (integer, float, decimal text, an object's "id")
// looked up in `ids`; "" otherwise or without `ids`.
std::string resolveReferenceKey(const Value& value, const wikiIDMap* ids);

// '+2 Dexterity, -2 Constitution' from the race row's six adjustments.
std::string formatAbilityAdjustments(const Value::Object& row);

// The texts joined with blanks and lower-cased name a tool ("dm tool",
// "player tool", "activate item" or their "_" forms).
bool isToolLike(const std::vector<std::string>& texts);
// isToolLike of the row's display name, Label and Constant.
bool rowIsToolLike(const wikiContext& ctx, std::string_view dataset, const Value::Object& row);

}  // namespace kilncraft::topdata
