// Class feat, save, summary and spellbook rows, the spellcasting tests and
// the English wording helpers of class pages.
#include "topdata/wiki/internal/class_rows.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"

namespace kilncraft::topdata {

namespace {

// The integer asInt reads from the field; none for a missing field or one
// asInt refuses.
std::optional<int64_t> intField(const Value::Object& row, std::string_view name) {
  const Value* v = lookupField(row, name);
  if (v == nullptr) return std::nullopt;
  auto n = asInt(*v);
  if (!n) return std::nullopt;
  return *n;
}

// Gives the key of the feat that the row's FeatIndex refers to, resolved through the context's
// ID-to-key map. A row without FeatIndex gives an empty key, so callers must be ready for one.
std::string featKeyOf(const wikiContext& ctx, const Value::Object& featRow) {
  const Value* index = lookupField(featRow, "FeatIndex");
  return index == nullptr ? "" : resolveReferenceKey(*index, &ctx.featIDToKey);
}

// Wraps a bare key as {"id": key}, the reference form in which this code hands feats and spells to
// renderReference.
Value idObject(const std::string& key) { return Value(Value::Object{{"id", Value(key)}}); }

}  // namespace

// ---------------------------------------------------------------- spellcasting tests

bool isClassSpellcaster(const Value::Object& classRow) { return stringValue(classRow, "SpellCaster") == "1"; }

// Judges only the shape of the cell, not whether the named table exists; ctxHasTableValue does
// that. An object needs a non-blank string under "table", and a plain string must be neither blank
// nor the null cell. A null pointer or a value of another type counts as no reference.
bool hasTableReference(const Value* value) {
  if (value == nullptr) return false;
  if (value->isObject()) {
    const Value* table = value->find("table");
    return table != nullptr && table->isString() && !base::IsBlank(table->str());
  }
  if (value->isString()) {
    const std::string_view t = base::TrimSpace(value->str());
    return !t.empty() && t != kNullCell;
  }
  return false;
}

// Stricter than hasTableReference: the name must be found in the given map. Both the object form
// and the plain string form are accepted.
bool ctxHasTableValue(const Value::Object& classRow, const wikiTableMap& tables, std::string_view field) {
  const Value* v = lookupField(classRow, field);
  if (v == nullptr) return false;
  const std::string* name = nullptr;
  if (v->isObject()) {
    const Value* table = v->find("table");
    if (table == nullptr || !table->isString() || table->str().empty()) return false;
    name = &table->str();
  } else if (v->isString()) {
    name = &v->str();
  } else {
    return false;
  }
  // The name is tried as written first, then as its outputStem, so a cell matches whether the map
  // is keyed by one or the other.
  return tables.contains(*name) || tables.contains(outputStem(*name));
}

// Either table is enough, but a class not marked as a spellcaster is refused even when its row
// names one.
bool hasSpellProgression(const Value::Object& classRow) {
  if (!isClassSpellcaster(classRow)) return false;
  return hasTableReference(lookupField(classRow, "SpellGainTable")) ||
         hasTableReference(lookupField(classRow, "SpellKnownTable"));
}

bool hasClassSpellProgressionTable(const Value::Object& classRow, const wikiTableMap& tables, std::string_view field) {
  return isClassSpellcaster(classRow) && ctxHasTableValue(classRow, tables, field);
}

// A spellbook counts only if at least one level lists a spell. An entry whose levels are all empty
// is treated like no entry.
bool hasClassSpellbook(const wikiContext* ctx, std::string_view classKey, const Value::Object& classRow) {
  if (ctx == nullptr || !isClassSpellcaster(classRow)) return false;
  auto it = ctx->classSpellbooks.find(std::string(classKey));
  if (it == ctx->classSpellbooks.end()) return false;
  for (const auto& [level, spells] : it->second.Levels) {
    if (!spells.empty()) return true;
  }
  return false;
}

// ---------------------------------------------------------------- rows and links

std::vector<Value::Object> classFeatRows(const wikiContext& ctx, const Value::Object& classRow) {
  // Works on copies of the table rows, adding FeatName and FeatKey to each. Rows whose key is
  // empty are kept here, whereas classFilteredFeatLinks skips them.
  const wikiTable* table = wikiContext::tableForValue(lookupField(classRow, "FeatsTable"), ctx.classFeatTables);
  if (table == nullptr) return {};
  std::vector<Value::Object> out;
  out.reserve(table->Rows.size());
  for (const Value::Object& featRow : table->Rows) {
    Value::Object row = cloneRowMap(featRow);
    std::string key = featKeyOf(ctx, featRow);
    // The name has to be resolved before the next line moves the key into the row.
    row["FeatName"] = ctx.resolveFeatName(key);
    row["FeatKey"] = std::move(key);
    out.push_back(std::move(row));
  }
  return out;
}

// Walks the class's feat table in row order and returns a link for each feat the test accepts. The
// test receives the raw row, the resolved key and the display name, and it never sees an empty
// key.
std::vector<std::string> classFilteredFeatLinks(const wikiContext& ctx, const Value::Object& classRow,
                                                const classFeatTest& test) {
  const wikiTable* table = wikiContext::tableForValue(lookupField(classRow, "FeatsTable"), ctx.classFeatTables);
  if (table == nullptr) return {};
  const wikiNameResolver names = [&ctx](const std::string& key) { return ctx.resolveFeatName(key); };
  std::vector<std::string> out;
  for (const Value::Object& featRow : table->Rows) {
    const std::string key = featKeyOf(ctx, featRow);
    if (key.empty()) continue;
    if (!test(featRow, key, ctx.resolveFeatName(key))) continue;
    std::string link = ctx.renderReference(idObject(key), nullptr, names);
    // Duplicates are found by comparing rendered links, so a feat listed on several rows appears
    // once, at the place of its first accepted row.
    if (link.empty() || std::find(out.begin(), out.end(), link) != out.end()) continue;
    out.push_back(std::move(link));
  }
  return out;
}

std::vector<std::string> classProficiencyLinks(const wikiContext& ctx, const Value::Object& classRow) {
  return classFilteredFeatLinks(ctx, classRow, [](const Value::Object& featRow, const std::string& key,
                                                  const std::string& name) {
    // A missing or unreadable level is an empty optional, which differs from 1, so such rows are
    // rejected too.
    if (intField(featRow, "GrantedOnLevel") != 1) return false;
    // Key and name are searched together, so a match in either is enough. The space between them
    // keeps the word from being formed across the join.
    return base::ToLower(key + " " + name).find("proficiency") != std::string::npos;
  });
}

std::vector<std::string> classSelectableFeatLinks(const wikiContext& ctx, const Value::Object& classRow) {
  return classFilteredFeatLinks(ctx, classRow, [](const Value::Object& featRow, const std::string&,
                                                  const std::string&) {
    const auto list = intField(featRow, "List");
    return list == 1 || list == 2;
  });
}

// Rates the saves from the level 1 row alone. With FortSave 2, RefSave 0 and WillSave 2 the result
// is "High Fortitude and Will"; with all three at 0 it is "Low". An empty result means there was
// no table or no level 1 row, which is distinct from "Low".
std::string classSaveSummary(const wikiContext& ctx, const Value::Object& classRow) {
  const wikiTable* table =
      wikiContext::tableForValue(lookupField(classRow, "SavingThrowTable"), ctx.classSaveTables);
  if (table == nullptr) return "";
  const Value::Object* first = nullptr;
  for (const Value::Object& row : table->Rows) {
    if (intField(row, "Level") == 1) {
      first = &row;
      break;
    }
  }
  if (first == nullptr) return "";
  std::vector<std::string> high;
  for (auto [field, name] : {std::pair{"FortSave", "Fortitude"}, {"RefSave", "Reflex"}, {"WillSave", "Will"}}) {
    // A missing or unreadable save is left out of the high list, just like a 0.
    if (auto n = intField(*first, field); n && *n >= 1) high.emplace_back(name);
  }
  if (high.empty()) return "Low";
  return "High " + formatWikiEnglishList(high);
}

std::vector<Value::Object> classSummaryRows(const Value::Object& classRow) {
  auto row = [](std::string_view label, std::string value) {
    return Value::Object{{"Label", Value(label)}, {"Value", Value(std::move(value))}};
  };
  return {
      row("Hit Die", "d" + stringValue(classRow, "HitDie")),
      row("Skill Points", stringValue(classRow, "SkillPointBase")),
      row("Primary Ability", stringValue(classRow, "PrimaryAbil")),
  };
}

std::vector<Value::Object> classSpellbookRows(const wikiContext& ctx, std::string_view classKey,
                                              const Value::Object& classRow) {
  // This check also guarantees that the key is present, which the unchecked dereference of find on
  // the next line depends on.
  if (!hasClassSpellbook(&ctx, classKey, classRow)) return {};
  const classSpellbookSpec& book = ctx.classSpellbooks.find(std::string(classKey))->second;
  std::vector<Value::Object> out;
  for (int64_t level : sortedIntKeys(book.Levels)) {
    std::vector<std::string> links = renderClassSpellbookLevel(ctx, book.Levels.at(level));
    // A level whose spells all render to empty links gets no row, so the result can be empty even
    // though hasClassSpellbook returned true.
    if (links.empty()) continue;
    Value::List spells;
    spells.reserve(links.size());
    for (std::string& l : links) spells.emplace_back(std::move(l));
    out.push_back(Value::Object{{"SpellLevel", Value(level)},
                                {"SpellLevelLabel", Value(spellbookLevelLabel(level))},
                                {"Spells", Value(std::move(spells))}});
  }
  return out;
}

std::vector<std::string> renderClassSpellbookLevel(const wikiContext& ctx, const std::vector<std::string>& spellKeys) {
  const wikiNameResolver names = [&ctx](const std::string& key) { return ctx.resolveSpellName(key); };
  struct entry {
    std::string order;  // the display name, lower-cased
    std::string link;
  };
  std::vector<entry> entries;
  for (const std::string& key : spellKeys) {
    std::string name = ctx.resolveSpellName(key);
    // Without a display name the key takes its place for sorting, so the spell doesn't sort under
    // an empty string.
    if (name.empty()) name = key;
    std::string link = ctx.renderReference(idObject(key), nullptr, names);
    if (link.empty()) continue;
    entries.push_back({base::ToLower(name), std::move(link)});
  }
  // Sorting on the lower-cased name ignores case, and the link breaks ties, so the output doesn't
  // depend on the order of spellKeys. Repeated keys are not merged.
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.link < b.link;
  });
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (entry& e : entries) out.push_back(std::move(e.link));
  return out;
}

// ---------------------------------------------------------------- wording

std::string classBABLabel(std::string_view table) {
  // Trimming and lower-casing let " CLS_ATK_2 " match and give "+3/4". Any other table name gives
  // an empty label.
  const std::string t = base::ToLower(base::TrimSpace(table));
  if (t == "atk_1" || t == "cls_atk_1") return "+1/1";
  if (t == "atk_2" || t == "cls_atk_2") return "+3/4";
  if (t == "atk_3" || t == "cls_atk_3") return "+1/2";
  return "";
}

std::string wikiAbilityName(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  // The upper-cased copy serves only for comparison: " str " becomes "Strength", while unknown
  // text such as " Luck " comes back trimmed with its own casing.
  const std::string upper = base::ToUpper(t);
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"STR", "Strength"},     {"DEX", "Dexterity"}, {"CON", "Constitution"},
      {"INT", "Intelligence"}, {"WIS", "Wisdom"},    {"CHA", "Charisma"},
  };
  for (const auto& [abbr, name] : kNames) {
    if (upper == abbr) return std::string(name);
  }
  return std::string(t);
}

// Only the first letter after trimming decides: "Elf" gives "an", "Wizard" gives "a". Blank text
// gives "a".
std::string wikiIndefiniteArticle(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (t.empty()) return "a";
  char c = t.front();
  // Lowers ASCII capitals only; any other byte stays as it is and leads to "a".
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::string_view("aeiou").find(c) != std::string_view::npos ? "an" : "a";
}

std::string formatWikiEnglishList(const std::vector<std::string>& items) {
  switch (items.size()) {
    case 0:
      return "";
    case 1:
      return items[0];
    case 2:
      return items[0] + " and " + items[1];
    // For three or more items the loop joins all but the last with commas, and the last follows ",
    // and ": A, B and C become "A, B, and C".
    default: {
      std::string out;
      for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (i) out.append(", ");
        out.append(items[i]);
      }
      return out + ", and " + items.back();
    }
  }
}

std::string spellbookLevelLabel(int64_t level) {
  // Level 0 is written as a plain number; other levels go through the ordinal helper.
  if (level == 0) return "0-level spells";
  return ordinalWikiTableValue(level) + "-level spells";
}

}  // namespace kilncraft::topdata
