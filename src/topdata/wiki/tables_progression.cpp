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
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

std::string decimal(int64_t n) { return base::Sprintf("%d", n); }

// The overrides of an attacks block that name one class, their levels read
// once.
struct attackOverridePlan {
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
    if (!named) continue;
    auto levels = parseWikiAttackLevels(rule.Levels.get());
    if (!levels) continue;
    out.push_back({&rule, std::move(*levels)});
  }
  return out;
}

int64_t plannedAttackCount(const std::vector<attackOverridePlan>& plan, int64_t bab, int64_t level,
                           const wikiDataProviderAttacksConfig& attacks) {
  int64_t count = baseClassAttackCount(bab, attacks);
  for (const auto& p : plan) {
    if (!p.levels.contains(level)) continue;
    count = p.rule->Attacks > 0 ? p.rule->Attacks : wrapAdd(count, p.rule->Add);
  }
  return count < 1 ? 1 : count;
}

}  // namespace

// ---------------------------------------------------------------- attacks

int64_t classBABAtLevel(std::string_view table, int64_t level) {
  const std::string name = base::ToLower(base::TrimSpace(table));
  if (name == "cls_atk_1") return level;
  if (name == "cls_atk_2") return wrapMul(3, level) / 4;
  if (name == "cls_atk_3") return level / 2;
  return 0;
}

const std::vector<wikiDataProviderAttackThreshold>& defaultWikiAttackThresholds() {
  static const std::vector<wikiDataProviderAttackThreshold> thresholds{{1, 1}, {6, 2}, {11, 3}, {16, 4}};
  return thresholds;
}

int64_t attackCountFromThresholds(const std::vector<wikiDataProviderAttackThreshold>& thresholds, int64_t bab) {
  int64_t count = 1;
  for (const auto& t : thresholds) {
    if (t.Attacks > 0 && t.MinBAB <= bab) count = t.Attacks;
  }
  return count;
}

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
    return levels && levels->contains(level);
  }
  return false;
}

int64_t classAttackCount(std::string_view classKey, int64_t bab, int64_t level,
                         const wikiDataProviderAttacksConfig& attacks) {
  return plannedAttackCount(planAttackOverrides(classKey, attacks), bab, level, attacks);
}

int64_t attackStep(const wikiDataProviderAttacksConfig& attacks) { return attacks.Step == 0 ? -5 : attacks.Step; }

std::string formatSignedInt(int64_t n) { return n > 0 ? "+" + decimal(n) : decimal(n); }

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
    if (!note) note = notes->find(formatLevelNoteKey(level));
  } else if (notes->isList()) {
    if (level >= 1 && static_cast<uint64_t>(level) <= notes->list().size()) note = &notes->list()[level - 1];
  }
  if (!note) return "";
  return std::string(base::TrimSpace(ctx.resolveTextValue(note)));
}

}  // namespace

std::string classProgressionNote(const wikiContext& ctx, const Value::Object& classRow, int64_t level) {
  const auto wiki = wikiRowMetadata(classRow);
  return wiki ? progressionNoteOf(ctx, findMember(*wiki, "progression_notes"), level) : std::string();
}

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
  if (level <= 0 || isClassSpellcaster(classRow)) return "";
  std::vector<std::string> parts;
  if (advancesSpellcastingAtLevel(classRow, "ArcSpellLvlMod", level)) {
    parts.emplace_back("+1 level of existing arcane spellcasting class");
  }
  if (advancesSpellcastingAtLevel(classRow, "DivSpellLvlMod", level)) {
    parts.emplace_back("+1 level of existing divine spellcasting class");
  }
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
      if (base::ScanInt(*rest, 10, 64, k) != base::NumFault::None || k < 0) continue;
      spells[k] = stringifyWikiTableValue(value);
    }
    out[*level] = std::move(spells);
  }
  return out;
}

std::vector<int64_t> sortedIntMapKeys(const std::map<int64_t, std::string>& m) {
  std::vector<int64_t> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

void populateClassSpellProgressionFields(Value::Object& row, std::string_view prefix,
                                         const std::map<int64_t, std::string>* levels) {
  Value::List byLevel;
  if (levels) {
    byLevel.reserve(levels->size());
    for (const int64_t k : sortedIntMapKeys(*levels)) {
      const std::string& text = levels->at(k);
      row[std::string(prefix) + decimal(k)] = Value(text);
      byLevel.emplace_back(text);
    }
  }
  row[std::string(prefix) + "ByLevel"] = Value(std::move(byLevel));
}

// ---------------------------------------------------------------- rows

base::Result<std::vector<Value::Object>> classProgressionRows(const wikiContext& ctx, std::string_view levels,
                                                              const wikiProjectionMap& projections,
                                                              std::string_view classKey,
                                                              const Value::Object& classRow,
                                                              const wikiDataProviderAttacksConfig& attacks) {
  auto range = parseLevelRange(levels);
  if (!range) return base::Fail(range.error());
  const auto [first, last] = *range;

  // Saving throw rows by their Level text; a later row replaces an earlier one.
  std::map<std::string, const Value::Object*, std::less<>> saves;
  if (const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "SavingThrowTable"), ctx.classSaveTables)) {
    for (const auto& row : t->Rows) {
      std::string level = stringValue(row, "Level");
      if (!level.empty()) saves[std::move(level)] = &row;
    }
  }

  static const wikiProjectionMap kDefaultProjections{{"GrantedFeats", {"{{GrantedOnLevel > 0}}"}}};
  const wikiProjectionMap& fields = projections.empty() ? kDefaultProjections : projections;

  // Feat links by projection and level, filed once. The conditions see the
  // feat row; they belong to no page.
  wikiTableContext featCtx;
  featCtx.TableName = "class_progression";
  featCtx.TablesPath = ctx.wikiDataPath;
  std::map<std::string, std::map<int64_t, Value::List>, std::less<>> feats;
  if (const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "FeatsTable"), ctx.classFeatTables)) {
    const wikiNameResolver names = [&ctx](const std::string& key) { return ctx.resolveFeatName(key); };
    for (const auto& row : t->Rows) {
      int64_t level = 0;
      if (base::ScanInt(stringValue(row, "GrantedOnLevel"), 10, 64, level) != base::NumFault::None) continue;
      if (level < first || level > last) continue;
      const Value* index = lookupField(row, "FeatIndex");
      if (!index) continue;
      std::string link = ctx.renderReference(*index, &ctx.featIDToKey, names);
      if (link.empty()) continue;
      for (const auto& [field, projection] : fields) {
        auto v = evalWikiTableTemplate(&ctx, projection.When, &row, featCtx);
        if (!v) {
          return base::Fail(
              base::Errorf("class progression field %s condition %q: %w", field, projection.When, v.error()));
        }
        if (truthyWikiTableValue(*v)) feats[field][level].emplace_back(link);
      }
    }
  }

  std::map<int64_t, std::string> bonus;
  if (const wikiTable* t = wikiContext::tableForValue(lookupField(classRow, "BonusFeatsTable"), ctx.classBonusTables)) {
    for (const auto& row : t->Rows) {
      const Value* id = lookupField(row, "id");
      if (!id) continue;
      if (auto n = asInt(*id)) bonus[*n] = stringValue(row, "Bonus");
    }
  }

  int64_t hitDie = 0;
  if (const Value* hd = lookupField(classRow, "HitDie")) {
    if (auto n = asInt(*hd)) hitDie = *n;
  }

  const wikiSpellProgression perDay = classSpellProgressionByLevel(
      wikiContext::tableForValue(lookupField(classRow, "SpellGainTable"), ctx.classSpellGainTables));
  const wikiSpellProgression known = classSpellProgressionByLevel(
      wikiContext::tableForValue(lookupField(classRow, "SpellKnownTable"), ctx.classSpellKnownTables));
  const bool hasProgression = hasSpellProgression(classRow);
  const bool hasPerDay = hasClassSpellProgressionTable(classRow, ctx.classSpellGainTables, "SpellGainTable");
  const bool hasKnown = hasClassSpellProgressionTable(classRow, ctx.classSpellKnownTables, "SpellKnownTable");

  const std::string countField = attacks.CountField.empty() ? "AttackCount" : attacks.CountField;
  const std::string seqField = attacks.Field.empty() ? "AttackSequence" : attacks.Field;
  const int64_t step = attackStep(attacks);
  const std::string_view babTable = [&]() -> std::string_view {
    const Value* v = lookupField(classRow, "AttackBonusTable");
    return v && v->isString() ? std::string_view(v->str()) : std::string_view();
  }();
  const auto plan = planAttackOverrides(classKey, attacks);
  const auto wiki = wikiRowMetadata(classRow);  // read once for every level's note
  const Value* notesByLevel = wiki ? findMember(*wiki, "progression_notes") : nullptr;

  std::vector<Value::Object> out;
  out.reserve(static_cast<size_t>(last - first + 1));
  for (int64_t level = first; level <= last; ++level) {
    const int64_t bab = classBABAtLevel(babTable, level);
    const int64_t count = plannedAttackCount(plan, bab, level, attacks);
    if (count > kWikiMaxAttackCount) {
      return base::Fail(base::Sprintf("class progression level %d attack count %d exceeds %d", level, count,
                                      kWikiMaxAttackCount));
    }
    Value::Object row = cloneRowMap(classRow);
    row["Level"] = Value(level);
    row["BABValue"] = Value(bab);
    row["BAB"] = Value(formatSignedInt(bab));
    row[countField] = Value(count);
    row[seqField] = Value(formatAttackSequence(bab, count, step));
    if (auto it = saves.find(decimal(level)); it != saves.end()) {
      for (const auto& [k, v] : *it->second) row[k] = v;
    }
    for (const auto& [field, projection] : fields) {
      Value::List links;
      if (auto byField = feats.find(field); byField != feats.end()) {
        // Each level is written once: its list moves into the row.
        if (auto it = byField->second.find(level); it != byField->second.end()) links = std::move(it->second);
      }
      row[field] = Value(std::move(links));
    }
    auto b = bonus.find(level);
    row["BonusFeat"] = Value(b == bonus.end() ? std::string() : b->second);
    row["HPMin"] = Value(level);
    if (hitDie > 0) row["HPMax"] = Value(wrapMul(hitDie, level));
    const Value* notes = lookupField(row, "Notes");
    if (!notes || !presentWikiValue(*notes)) {
      std::string note = progressionNoteOf(ctx, notesByLevel, level);
      if (!note.empty()) row["Notes"] = Value(std::move(note));
    }
    if (!row.contains("Notes")) row["Notes"] = Value(std::string());
    row["HasSpellProgression"] = Value(hasProgression);
    row["HasSpellsPerDay"] = Value(hasPerDay);
    row["HasSpellsKnown"] = Value(hasKnown);
    row["SpellcastingAdvancementNote"] = Value(classSpellcastingAdvancementNote(classRow, level));
    auto pd = perDay.find(level);
    populateClassSpellProgressionFields(row, "SpellsPerDay", pd == perDay.end() ? nullptr : &pd->second);
    auto kn = known.find(level);
    populateClassSpellProgressionFields(row, "SpellsKnown", kn == known.end() ? nullptr : &kn->second);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kilncraft::topdata
