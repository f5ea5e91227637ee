// What a class page shows besides its level progression: the class's feat
// rows, proficiency and selectable feat links, its saving throw summary,
// base attack bonus label, summary rows and spellbook by spell level; the
// spellcasting tests that decide whether it shows spell tables at all; and
// the small English wording helpers.
//
//   classSaveSummary(ctx, fighter)           // "High Fortitude"
//   classBABLabel(" CLS_ATK_2 ")             // "+3/4"
//   classSpellbookRows(ctx, "classes:wizard", wizard)
//     // {SpellLevel: 1, SpellLevelLabel: "1st-level spells", Spells: ["[[Spells/Acid_Splash|Acid Splash]]", ...]}
//
// Fields of the class row are found as lookupField finds them (exact name,
// else any case). "The integer 1" means what asInt reads (JSON 1, 1.0 and
// "1" alike); a value asInt refuses counts as absent. Nothing here fails:
// missing tables, rows and fields give empty results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTable;
using wikiTableMap = std::map<std::string, std::shared_ptr<const wikiTable>, std::less<>>;

// ---------------------------------------------------------------- spellcasting tests

// The row's SpellCaster text is exactly "1".
bool isClassSpellcaster(const Value::Object& classRow);
// An object whose "table" text is not blank, or a text neither blank nor
// "****".
bool hasTableReference(const Value* value);
// The row's `field` names (a text, or an object's "table" text) a table of
// `tables`, as it is or by its output stem.
bool ctxHasTableValue(const Value::Object& classRow, const wikiTableMap& tables, std::string_view field);
// A spellcaster with a table reference in SpellGainTable or SpellKnownTable.
bool hasSpellProgression(const Value::Object& classRow);
// A spellcaster whose `field` names a table of `tables`.
bool hasClassSpellProgressionTable(const Value::Object& classRow, const wikiTableMap& tables, std::string_view field);
// A spellcaster whose key has a spellbook listing at least one spell; false
// without a context.
bool hasClassSpellbook(const wikiContext* ctx, std::string_view classKey, const Value::Object& classRow);

// ---------------------------------------------------------------- rows and links

// A copy of each row of the class's feat table, in order, with FeatKey and
// FeatName added; none without a resolvable feat table.
std::vector<Value::Object> classFeatRows(const wikiContext& ctx, const Value::Object& classRow);

// Given a feat table row, the feat's key and its name: keep its link?
using classFeatTest =
    std::function<bool(const Value::Object& featRow, const std::string& key, const std::string& name)>;

// The feat links of the rows of the class's feat table that pass `test`,
// each link once, at its first place. Rows without a feat key and empty
// links are passed over.
std::vector<std::string> classFilteredFeatLinks(const wikiContext& ctx, const Value::Object& classRow,
                                                const classFeatTest& test);
// Granted at level 1, with "proficiency" in the key or name (any case).
std::vector<std::string> classProficiencyLinks(const wikiContext& ctx, const Value::Object& classRow);
// Rows whose List is 1 or 2.
std::vector<std::string> classSelectableFeatLinks(const wikiContext& ctx, const Value::Object& classRow);

// "High Fortitude and Will", "Low", or "" without a save table or a level 1
// row in it.
std::string classSaveSummary(const wikiContext& ctx, const Value::Object& classRow);

// Three rows of Label and Value: "Hit Die" "d" + HitDie, "Skill Points",
// "Primary Ability".
std::vector<Value::Object> classSummaryRows(const Value::Object& classRow);

// One row per spell level with at least one link, ascending: SpellLevel,
// SpellLevelLabel, Spells (the links). None unless hasClassSpellbook.
std::vector<Value::Object> classSpellbookRows(const wikiContext& ctx, std::string_view classKey,
                                              const Value::Object& classRow);
// The links of the spells, ordered by display name ignoring case, then by
// link text; spells without a link are dropped, duplicates stay.
std::vector<std::string> renderClassSpellbookLevel(const wikiContext& ctx, const std::vector<std::string>& spellKeys);

// ---------------------------------------------------------------- wording

// "atk_1"/"cls_atk_1" "+1/1", "atk_2"/"cls_atk_2" "+3/4", "atk_3"/"cls_atk_3"
// "+1/2" (trimmed, any case); "" otherwise.
std::string classBABLabel(std::string_view table);
// "STR" -> "Strength" ... "CHA" -> "Charisma" (trimmed, any case); other
// texts trimmed.
std::string wikiAbilityName(std::string_view text);
// "an" before a vowel letter (the first byte, any case), else "a".
std::string wikiIndefiniteArticle(std::string_view text);
// "", "a", "a and b", "a, b, and c".
std::string formatWikiEnglishList(const std::vector<std::string>& items);
// "0-level spells", "1st-level spells", "2nd-level spells" ...
std::string spellbookLevelLabel(int64_t level);

}  // namespace kilncraft::topdata
