// Class progression rows: one row per level with the base attack bonus,
// the attacks, saves, feats, hit points, notes and spell progression.
#include <optional>

#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/template_expr.hpp"

namespace kilncraft::topdata {

namespace {

// Two's complement arithmetic: configured numbers may be anything.
int64_t wrapAdd(int64_t a, int64_t b) {
  // Signed overflow is undefined in C++, so the sum is taken in uint64_t, where it wraps; the
  // largest int64_t plus 1 gives the smallest.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

std::string decimal(int64_t n) { return base::Sprintf("%d", n); }

// The overrides of an attacks block that name one class, their levels read
// once.
struct attackOverridePlan {
  // Points into the Overrides of the attacks config, which must outlive the plan and stay
  // unchanged.
  const wikiDataProviderAttackOverrideRule* rule;
  std::set<int64_t> levels;
};

// The rules whose first class entry equal to `classKey` exists, with their
// readable levels; rules whose levels cannot be read never match.
std::vector<attackOverridePlan> planAttackOverrides(std::string_view classKey,
                                                    const wikiDataProviderAttacksConfig& attacks) {
  std::vector<attackOverridePlan> out;
  for (const auto& rule : attacks.Overrides) {
    bool named = false;
    for (const auto& c : rule.Classes) {
      if (c == classKey) {
        named = true;
        break;
      }
    }
    // Class names are compared exactly, so they are expected to be trimmed already, as
    // normalizedWikiAttacks does.
    if (!named) continue;
    auto levels = parseWikiAttackLevels(rule.Levels.get());
    if (!levels) continue;
    out.push_back({&rule, std::move(*levels)});
  }
  return out;
}

// Starts from the count the attack bonus gives and applies the matching overrides in config order,
// each on the result of the one before. With a count of 2, a rule adding 1 gives 3, and a later
// rule setting 4 gives 4; in the reverse order the result is 5.
int64_t plannedAttackCount(const std::vector<attackOverridePlan>& plan, int64_t bab, int64_t level,
                           const wikiDataProviderAttacksConfig& attacks) {
  int64_t count = baseClassAttackCount(bab, attacks);
  for (const auto& p : plan) {
    if (!p.levels.contains(level)) continue;
    count = p.rule->Attacks > 0 ? p.rule->Attacks : wrapAdd(count, p.rule->Add);
  }
  // A negative Add can push the count below 1, so the floor is applied once, after all overrides.
  return count < 1 ? 1 : count;
}

}  // namespace

// ---------------------------------------------------------------- attacks

int64_t classBABAtLevel(std::string_view table, int64_t level) {
  // The table name is matched without regard to case or outer blanks. Integer division rounds
  // down, so at level 5 the three tables give 5, 3 (15 / 4) and 2. An unknown or empty name gives
  // 0.
  const std::string name = base::ToLower(base::TrimSpace(table));
  if (name == "cls_atk_1") return level;
  if (name == "cls_atk_2") return wrapMul(3, level) / 4;
  if (name == "cls_atk_3") return level / 2;
  return 0;
}

const std::vector<wikiDataProviderAttackThreshold>& defaultWikiAttackThresholds() {
  // Each pair is the minimum attack bonus and the number of attacks from there on. The list
  // ascends, as attackCountFromThresholds needs.
  static const std::vector<wikiDataProviderAttackThreshold> thresholds{{1, 1}, {6, 2}, {11, 3}, {16, 4}};
  return thresholds;
}

int64_t attackCountFromThresholds(const std::vector<wikiDataProviderAttackThreshold>& thresholds, int64_t bab) {
  int64_t count = 1;
  for (const auto& t : thresholds) {
    // The last matching entry in list order wins, not the one with the highest minimum, so
    // thresholds must be listed in ascending order. With the defaults, a bonus of 12 passes 1, 6
    // and 11 and gives 3 attacks. If none matches, the count is 1.
    if (t.Attacks > 0 && t.MinBAB <= bab) count = t.Attacks;
  }
  return count;
}

// An empty mode uses the default thresholds, and an unknown mode gives a single attack. The mode
// is compared as it stands, without trimming.
int64_t baseClassAttackCount(int64_t bab, const wikiDataProviderAttacksConfig& attacks) {
  const std::string_view mode = attacks.Mode;
  if (mode.empty()) return attackCountFromThresholds(defaultWikiAttackThresholds(), bab);
  if (mode == "fixed") return attacks.Attacks > 0 ? attacks.Attacks : 1;
  if (mode == "bab_thresholds") return attackCountFromThresholds(attacks.Thresholds, bab);
  return 1;
}

bool wikiAttackOverrideMatches(const wikiDataProviderAttackOverrideRule& rule, std::string_view classKey,
                               int64_t level) {
  for (const auto& c : rule.Classes) {
    if (c != classKey) continue;
    auto levels = parseWikiAttackLevels(rule.Levels.get());
    // The first entry equal to the class decides, and levels that cannot be read count as no
    // match, which is the same rule planAttackOverrides follows.
    return levels && levels->contains(level);
  }
  return false;
}

// Plans the overrides anew on each call, which suits a single lookup. Code that walks many levels
// keeps one plan and calls plannedAttackCount, as progressionRow does.
int64_t classAttackCount(std::string_view classKey, int64_t bab, int64_t level,
                         const wikiDataProviderAttacksConfig& attacks) {
  return plannedAttackCount(planAttackOverrides(classKey, attacks), bab, level, attacks);
}

// Zero means that no step was configured and gives -5, so a step of zero can't be chosen.
int64_t attackStep(const wikiDataProviderAttacksConfig& attacks) { return attacks.Step == 0 ? -5 : attacks.Step; }

// Only positive numbers get a plus sign; zero is written as "0" and negative numbers carry their
// own minus.
std::string formatSignedInt(int64_t n) { return n > 0 ? "+" + decimal(n) : decimal(n); }

// Writes count terms, each one step away from the last: a bonus of 11 with 3 attacks and a step of
// -5 gives "+11/+6/+1". The count alone ends the sequence, so a bonus of 6 with 3 attacks runs on
// to "+6/+1/-4". Callers must bound the count, since the text grows with it.
std::string formatAttackSequence(int64_t bab, int64_t count, int64_t step) {
  if (count < 1) count = 1;
  std::string out;
  int64_t value = bab;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += formatSignedInt(value);
    value = wrapAdd(value, step);
  }
  return out;
}

// ---------------------------------------------------------------- notes

std::string formatLevelNoteKey(int64_t level) { return "level_" + decimal(level); }

namespace {

// The note of a level in a progression_notes value (an object by "5" or
// "level_5", a list by position), resolved and trimmed.
std::string progressionNoteOf(const wikiContext& ctx, const Value* notes, int64_t level) {
  if (!notes) return "";
  const Value* note = nullptr;
  if (notes->isObject()) {
    note = notes->find(decimal(level));
    // The "level_5" form is tried only if the key "5" is missing; a "5" that is present but empty
    // still wins.
    if (!note) note = notes->find(formatLevelNoteKey(level));
  } else if (notes->isList()) {
    // Position 0 holds the note of level 1. The test for level >= 1 must come before the cast,
    // which would turn a negative level into a huge number.
    if (level >= 1 && static_cast<uint64_t>(level) <= notes->list().size()) note = &notes->list()[level - 1];
  }
  if (!note) return "";
  return std::string(base::TrimSpace(ctx.resolveTextValue(note)));
}

}  // namespace

// Reads the row's wiki metadata on each call. The note is returned as a string of its own, because
// the metadata it is found in ends with this function.
std::string classProgressionNote(const wikiContext& ctx, const Value::Object& classRow, int64_t level) {
  const auto wiki = wikiRowMetadata(classRow);
  return wiki ? progressionNoteOf(ctx, findMember(*wiki, "progression_notes"), level) : std::string();
}

// The field holds a divisor M, and a level advances when the rounded value of level / M grows over
// that of the level before. For M = 2 the values at levels 0 to 3 are 0, 1, 1, 2, so levels 1 and
// 3 advance. For M = 3, levels 2 and 5 do, and for M = 1 each positive level does. A missing field
// or a value below 1 never advances.
bool advancesSpellcastingAtLevel(const Value::Object& classRow, std::string_view field, int64_t level) {
  const Value* v = lookupField(classRow, field);
  if (!v) return false;
  auto m = asInt(*v);
  if (!m || *m < 1) return false;
  // R(x) = (2x + M) / 2M for x > 0, else 0; exact in 128 bits.
  const auto rounded = [mod = static_cast<__int128>(*m)](int64_t x) -> __int128 {
    if (x <= 0) return 0;
    return (2 * static_cast<__int128>(x) + mod) / (2 * mod);
  };
  return rounded(level) > rounded(level - 1);
}

std::string classSpellcastingAdvancementNote(const Value::Object& classRow, int64_t level) {
  // Classes with spellcasting of their own get no note about advancing another class.
  if (level <= 0 || isClassSpellcaster(classRow)) return "";
  std::vector<std::string> parts;
  if (advancesSpellcastingAtLevel(classRow, "ArcSpellLvlMod", level)) {
    parts.emplace_back("+1 level of existing arcane spellcasting class");
  }
  if (advancesSpellcastingAtLevel(classRow, "DivSpellLvlMod", level)) {
    parts.emplace_back("+1 level of existing divine spellcasting class");
  }
  // A level that advances both kinds gives both texts joined by "; ", and one that advances
  // neither gives an empty string.
  return base::JoinStrings(parts, "; ");
}

// ---------------------------------------------------------------- spell progression

wikiSpellProgression classSpellProgressionByLevel(const wikiTable* table) {
  wikiSpellProgression out;
  if (!table) return out;
  for (const auto& row : table->Rows) {
    const Value* lv = lookupField(row, "Level");
    if (!lv) continue;
    auto level = asInt(*lv);
    if (!level || *level < 1) continue;
    std::map<int64_t, std::string> spells;
    for (const auto& [name, value] : row) {
      auto rest = base::CutPrefix(name, "SpellLevel");
      if (!rest) continue;
      int64_t k = 0;
      // Columns that only share the prefix, with no non-negative number after it, are skipped.
      if (base::ScanInt(*rest, 10, 64, k) != base::NumFault::None || k < 0) continue;
      spells[k] = stringifyWikiTableValue(value);
    }
    // A row without spell columns still gets an empty entry, and a later row with the same level
    // replaces the earlier one.
    out[*level] = std::move(spells);
  }
  return out;
}

std::vector<int64_t> sortedIntMapKeys(const std::map<int64_t, std::string>& m) {
  std::vector<int64_t> keys;
  keys.reserve(m.size());
  // The map is ordered, so the keys come out ascending without sorting.
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

// Writes one field per spell level plus a list of the same texts in ascending order. With the
// prefix "SpellsKnown" and the keys 0 and 1, it sets SpellsKnown0, SpellsKnown1 and
// SpellsKnownByLevel.
void populateClassSpellProgressionFields(Value::Object& row, std::string_view prefix,
                                         const std::map<int64_t, std::string>* levels) {
  Value::List byLevel;
  if (levels) {
    byLevel.reserve(levels->size());
    for (const int64_t k : sortedIntMapKeys(*levels)) {
      const std::string& text = levels->at(k);
      row[std::string(prefix) + decimal(k)] = Value(text);
      // The list is packed: when spell levels are missing, a position no longer equals the spell
      // level. For the keys 1 and 2, position 0 holds the text of spell level 1.
      byLevel.emplace_back(text);
    }
  }
  // The list is written even without levels, as an empty one, so the field exists in every row.
  row[std::string(prefix) + "ByLevel"] = Value(std::move(byLevel));
}

// ---------------------------------------------------------------- rows

namespace {

using savesByLevelMap = std::map<std::string, const Value::Object*, std::less<>>;
using featLinksMap = std::map<std::string, std::map<int64_t, Value::List>, std::less<>>;

// Saving throw rows by their Level text; a later row replaces an earlier one.
savesByLevelMap savesByLevel(const wikiContext& ctx, const Value::Object& classRow) {
  savesByLevelMap saves;
  if (const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "SavingThrowTable"), ctx.classSaveTables)) {
    for (const auto& row : t->Rows) {
      std::string level = stringValue(row, "Level");
      // The map stores pointers into the context's table, which must stay in place while the rows
      // are built. Keys are compared as text with decimal(level), so "5" is found for level 5 but
      // "05" is not.
      if (!level.empty()) saves[std::move(level)] = &row;
    }
  }
  return saves;
}

// Feat links by projection and level, filed once for the levels of the
// range. The conditions see the feat row; they belong to no page.
base::Result<featLinksMap> featLinksByLevel(const wikiContext& ctx, const Value::Object& classRow,
                                            const wikiProjectionMap& fields, int64_t first, int64_t last) {
  featLinksMap feats;
  const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "FeatsTable"), ctx.classFeatTables);
  if (t == nullptr) return feats;
  wikiTableContext featCtx;
  featCtx.TableName = "class_progression";
  featCtx.TablesPath = ctx.wikiDataPath;
  const wikiNameResolver names = [&ctx](const std::string& key) { return ctx.resolveFeatName(key); };
  for (const auto& row : t->Rows) {
    int64_t level = 0;
    if (base::ScanInt(stringValue(row, "GrantedOnLevel"), 10, 64, level) != base::NumFault::None) continue;
    // Rows outside the range are dropped before their conditions are evaluated, so a faulty
    // condition only shows up if some feat row in range reaches it.
    if (level < first || level > last) continue;
    const Value* index = lookupField(row, "FeatIndex");
    if (!index) continue;
    std::string link = ctx.renderReference(*index, &ctx.featIDToKey, names);
    if (link.empty()) continue;
    for (const auto& [field, projection] : fields) {
      // Each projection is tested on its own, so one feat can be filed under several fields or
      // under none. Links keep the order of the table rows. An evaluation fault ends the whole
      // build instead of leaving the feat out.
      auto v = evalWikiTableTemplate(&ctx, projection.When, &row, featCtx);
      if (!v) {
        return base::Fail(
            base::Errorf("class progression field %s condition %q: %w", field, projection.When, v.error()));
      }
      if (truthyWikiTableValue(*v)) feats[field][level].emplace_back(link);
    }
  }
  return feats;
}

// The Bonus text of the bonus feat rows by their integer id.
std::map<int64_t, std::string> bonusFeatsByLevel(const wikiContext& ctx, const Value::Object& classRow) {
  std::map<int64_t, std::string> bonus;
  if (const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "BonusFeatsTable"), ctx.classBonusTables)) {
    for (const auto& row : t->Rows) {
      const Value* id = lookupField(row, "id");
      if (!id) continue;
      // The id is later looked up as the level itself, so the row with id 5 supplies the bonus of
      // level 5. A repeated id keeps the last text.
      if (auto n = asInt(*id)) bonus[*n] = stringValue(row, "Bonus");
    }
  }
  return bonus;
}

// HitDie as an integer; 0 when it does not read as one.
int64_t classHitDie(const Value::Object& classRow) {
  if (const Value* hd = lookupField(classRow, "HitDie")) {
    if (auto n = asInt(*hd)) return *n;
  }
  return 0;
}

// What every level's row is built from, worked out once per call. Built in
// place and never moved: `notesByLevel` points into `wiki`.
struct progressionPlan {
  // This and the next member are references, so the class row and the projections must outlive the
  // plan.
  const Value::Object& classRow;
  const wikiProjectionMap& fields;
  savesByLevelMap saves;
  featLinksMap feats;  // each level's lists move into its row
  std::map<int64_t, std::string> bonus;
  int64_t hitDie = 0;
  wikiSpellProgression perDay;
  wikiSpellProgression known;
  bool hasProgression = false;
  bool hasPerDay = false;
  bool hasKnown = false;
  std::string countField;
  std::string seqField;
  int64_t step = 0;
  // A view into the class row's own string, not a copy.
  std::string_view babTable;
  std::vector<attackOverridePlan> overrides;
  std::optional<Value::Object> wiki;
  // Null when the class has no metadata or no notes in it; progressionNoteOf accepts that.
  const Value* notesByLevel = nullptr;
};

// The spell tables and the three spell progression flags of the class.
void planSpells(const wikiContext& ctx, progressionPlan& plan) {
  const Value::Object& classRow = plan.classRow;
  // Spells per day and spells known come from separate tables, and either may be absent, which
  // leaves its map empty.
  plan.perDay = classSpellProgressionByLevel(
      wikiContext::tableForValue(lookupField(classRow, "SpellGainTable"), ctx.classSpellGainTables));
  plan.known = classSpellProgressionByLevel(
      wikiContext::tableForValue(lookupField(classRow, "SpellKnownTable"), ctx.classSpellKnownTables));
  plan.hasProgression = hasSpellProgression(classRow);
  plan.hasPerDay = hasClassSpellProgressionTable(classRow, ctx.classSpellGainTables, "SpellGainTable");
  plan.hasKnown = hasClassSpellProgressionTable(classRow, ctx.classSpellKnownTables, "SpellKnownTable");
}

// The attack fields' names, the step, the attack bonus table and the
// overrides that name the class.
void planAttacks(std::string_view classKey, const wikiDataProviderAttacksConfig& attacks, progressionPlan& plan) {
  // The config may rename the fields that receive the attack count and sequence; empty names fall
  // back to these defaults.
  plan.countField = attacks.CountField.empty() ? "AttackCount" : attacks.CountField;
  plan.seqField = attacks.Field.empty() ? "AttackSequence" : attacks.Field;
  plan.step = attackStep(attacks);
  const Value* v = lookupField(plan.classRow, "AttackBonusTable");
  // A value that is not a string is treated as no table, which makes classBABAtLevel return 0 at
  // every level.
  plan.babTable = v && v->isString() ? std::string_view(v->str()) : std::string_view();
  plan.overrides = planAttackOverrides(classKey, attacks);
}

// The row of one level: a copy of the class row with the level's fields
// written in their order.
base::Result<Value::Object> progressionRow(const wikiContext& ctx, progressionPlan& plan,
                                           const wikiDataProviderAttacksConfig& attacks, int64_t level) {
  const int64_t bab = classBABAtLevel(plan.babTable, level);
  const int64_t count = plannedAttackCount(plan.overrides, bab, level, attacks);
  // The count comes from configuration and sets the length of the sequence text, so it is checked
  // before formatAttackSequence runs.
  if (count > kWikiMaxAttackCount) {
    return base::Fail(base::Sprintf("class progression level %d attack count %d exceeds %d", level, count,
                                    kWikiMaxAttackCount));
  }
  // Later writes replace fields of the same name, so the order of the steps below decides which
  // source wins: the class row first, then the level values, then the save row, then the rest.
  Value::Object row = cloneRowMap(plan.classRow);
  row["Level"] = Value(level);
  row["BABValue"] = Value(bab);
  row["BAB"] = Value(formatSignedInt(bab));
  row[plan.countField] = Value(count);
  row[plan.seqField] = Value(formatAttackSequence(bab, count, plan.step));
  if (auto it = plan.saves.find(decimal(level)); it != plan.saves.end()) {
    for (const auto& [k, v] : *it->second) row[k] = v;
  }
  // Each projection writes its field, with an empty list where no feat was filed for the level, so
  // columns can count on the field being there.
  for (const auto& [field, projection] : plan.fields) {
    Value::List links;
    if (auto byField = plan.feats.find(field); byField != plan.feats.end()) {
      // Each level is written once: its list moves into the row.
      if (auto it = byField->second.find(level); it != byField->second.end()) links = std::move(it->second);
    }
    row[field] = Value(std::move(links));
  }
  auto b = plan.bonus.find(level);
  row["BonusFeat"] = Value(b == plan.bonus.end() ? std::string() : b->second);
  // The minimum is one hit point per level and the maximum is the full die per level, so a die of
  // 8 at level 5 gives 5 and 40. Without a positive die, HPMax is not set here.
  row["HPMin"] = Value(level);
  if (plan.hitDie > 0) row["HPMax"] = Value(wrapMul(plan.hitDie, level));
  // This reads the row after the save fields were merged, so a note from the class row or the save
  // row takes precedence over the level's progression note.
  const Value* notes = lookupField(row, "Notes");
  if (!notes || !presentWikiValue(*notes)) {
    std::string note = progressionNoteOf(ctx, plan.notesByLevel, level);
    if (!note.empty()) row["Notes"] = Value(std::move(note));
  }
  // Makes sure that the field exists, as an empty text if no source had a note.
  if (!row.contains("Notes")) row["Notes"] = Value(std::string());
  row["HasSpellProgression"] = Value(plan.hasProgression);
  row["HasSpellsPerDay"] = Value(plan.hasPerDay);
  row["HasSpellsKnown"] = Value(plan.hasKnown);
  row["SpellcastingAdvancementNote"] = Value(classSpellcastingAdvancementNote(plan.classRow, level));
  auto pd = plan.perDay.find(level);
  // Levels missing from a spell table pass null, which still writes the empty ByLevel list.
  populateClassSpellProgressionFields(row, "SpellsPerDay", pd == plan.perDay.end() ? nullptr : &pd->second);
  auto kn = plan.known.find(level);
  populateClassSpellProgressionFields(row, "SpellsKnown", kn == plan.known.end() ? nullptr : &kn->second);
  return row;
}

}  // namespace

// Builds one row for each level of the range, in ascending order. Everything that doesn't depend
// on the level goes into a plan first, and progressionRow then draws on it level by level. A bad
// range, a failing feat condition or too many attacks at one level fails the whole call, with no
// partial result.
base::Result<std::vector<Value::Object>> classProgressionRows(const wikiContext& ctx, std::string_view levels,
                                                              const wikiProjectionMap& projections,
                                                              std::string_view classKey,
                                                              const Value::Object& classRow,
                                                              const wikiDataProviderAttacksConfig& attacks) {
  auto range = parseLevelRange(levels);
  if (!range) return base::Fail(range.error());
  const auto [first, last] = *range;

  // Without configured projections, one field, GrantedFeats, collects the feats whose
  // GrantedOnLevel is above 0. The map is static because the plan keeps a reference to it.
  static const wikiProjectionMap kDefaultProjections{{"GrantedFeats", {"{{GrantedOnLevel > 0}}"}}};
  progressionPlan plan{classRow, projections.empty() ? kDefaultProjections : projections};
  plan.saves = savesByLevel(ctx, classRow);
  // Uses plan.fields, so the projections must have been chosen by now; progressionRow looks the
  // links up under the same field names.
  auto feats = featLinksByLevel(ctx, classRow, plan.fields, first, last);
  if (!feats) return base::Fail(feats.error());
  plan.feats = std::move(*feats);
  plan.bonus = bonusFeatsByLevel(ctx, classRow);
  plan.hitDie = classHitDie(classRow);
  planSpells(ctx, plan);
  planAttacks(classKey, attacks, plan);
  plan.wiki = wikiRowMetadata(classRow);  // read once for every level's note
  // The pointer refers to the copy held in plan.wiki, so the metadata has to be stored in the plan
  // before this lookup.
  plan.notesByLevel = plan.wiki ? findMember(*plan.wiki, "progression_notes") : nullptr;

  std::vector<Value::Object> out;
  // parseLevelRange ensures that last is not below first, so the size is at least 1; levels 1 to
  // 20 reserve 20 rows.
  out.reserve(static_cast<size_t>(last - first + 1));
  // Each level must be visited just once, because progressionRow moves that level's feat lists out
  // of the plan.
  for (int64_t level = first; level <= last; ++level) {
    auto row = progressionRow(ctx, plan, attacks, level);
    if (!row) return base::Fail(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace kilncraft::topdata
