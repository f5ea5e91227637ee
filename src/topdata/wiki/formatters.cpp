/*
 * Turns table rows into the HTML fragments that named formatters put on wiki pages.
 * renderWikiFormatter picks a renderer by formatter name; the renderer pulls fields from the
 * page's row, resolves references and texts through the wikiContext, and hands label/value pairs
 * or items to the shared table and list builders. Those builders drop blank entries and return an
 * empty string when nothing is left, so the renderers may pass blank values on freely. An empty
 * string thus means "nothing to show", while an error is kept for a formatter that is missing or
 * unknown. No state is kept between calls.
 */
#include "topdata/wiki/internal/formatters.hpp"

#include <map>
#include <utility>

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/template_output.hpp"

namespace kilncraft::topdata {

namespace {

// "Yes" for exactly "1", "No" for exactly "0", else "".
std::string yesNo(const Value::Object& row, std::string_view field) {
  const std::string v = stringValue(row, field);
  if (v == "1") return "Yes";
  if (v == "0") return "No";
  // The empty result makes renderWikiFactTableHTML leave the row out, so an unexpected value shows
  // neither "Yes" nor "No".
  return "";
}

// The reference a row field names; "" when the row lacks the field.
std::string fieldReference(const wikiContext& ctx, const Value::Object& row, std::string_view field,
                           const wikiIDMap* ids, const wikiNameResolver& names) {
  const Value* v = fieldValue(row, field);
  return v == nullptr ? std::string() : ctx.renderReference(*v, ids, names);
}

// Pairs the feat ID map with the feat name resolver, so that race facts and class progressions
// resolve feats the same way.
std::string featReference(const wikiContext& ctx, const Value::Object& row, std::string_view field) {
  return fieldReference(ctx, row, field, &ctx.featIDToKey,
                        [&ctx](const std::string& key) { return ctx.resolveFeatName(key); });
}

// Unlike fieldReference, this makes no null check: resolveTextValue receives the null pointer of a
// missing field.
std::string textOf(const wikiContext& ctx, const Value::Object& row, std::string_view field) {
  return ctx.resolveTextValue(fieldValue(row, field));
}

// Chooses the facts by category and lists them in display order. Blank values stay in, since
// renderWikiFactTableHTML filters them.
std::vector<wikiHTMLFact> rowFacts(const wikiContext& ctx, std::string_view category, const Value::Object& row) {
  if (category == "feat") return renderFeatFactsHTML(ctx, row);
  if (category == "skills") {
    return {{"Key Ability", stringValue(row, "KeyAbility")},
            {"Untrained", yesNo(row, "Untrained")},
            {"Armor Check Penalty", yesNo(row, "ArmorCheckPenalty")}};
  }
  if (category == "spells") return {{"Constant", stringValue(row, "Constant")}};
  if (category == "classes") {
    const std::string hitDie = stringValue(row, "HitDie");
    // The blank check comes before the prefix: "8" becomes "d8", but a bare "d" would not count as
    // blank and would get a table row.
    return {{"Hit Die", base::IsBlank(hitDie) ? std::string() : "d" + hitDie},
            {"Skill Points", stringValue(row, "SkillPointBase")},
            {"Primary Ability", stringValue(row, "PrimaryAbil")}};
  }
  if (category == "baseitems") {
    return {{"Item Class", stringValue(row, "ItemClass")},
            {"Weapon Type", stringValue(row, "WeaponType")},
            {"Required Feats", ctx.renderReferenceList(ctx.wikiReqFeats(row))},
            {"Base Item Stats", textOf(ctx, row, "BaseItemStatRef")}};
  }
  if (category == "racialtypes") {
    return {{"Ability Adjustments", formatAbilityAdjustments(row)},
            {"Favored Class", fieldReference(ctx, row, "Favored", &ctx.classIDToKey,
                                             [&ctx](const std::string& key) { return ctx.resolveClassName(key); })},
            {"Favored Enemy", featReference(ctx, row, "FavoredEnemyFeat")},
            {"Racial Feats", ctx.renderRaceFeatList(row)}};
  }
  // A category without facts ends as an empty string, not as an error or an empty table.
  return {};
}

}  // namespace

// Joins the nonblank lines with "<br>", rendering each on its own. For example "a\n\n b" gives
// "a<br>b": the blank line is skipped and the indent trimmed.
std::string renderMultilineInlineHTML(std::string_view text) {
  const std::string_view normalized = base::TrimSpace(text);
  size_t start = 0;
  std::string out;
  bool first = true;
  // Trimming each line drops the "\r" of a "\r\n" line end.
  for (size_t i = 0; i <= normalized.size(); ++i) {
    // The loop runs one step past the last character so that the final line, which has no newline
    // after it, is also emitted. The size test must come first to keep the index in range.
    if (i < normalized.size() && normalized[i] != '\n') continue;
    std::string_view line(normalized.data() + start, i - start);
    start = i + 1;
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    if (!first) out += "<br>";
    first = false;
    out += renderInlineHTML(line);
  }
  return out;
}

// Labels are escaped as plain text, while values go through the inline renderer and may span
// several lines.
std::string renderWikiFactTableHTML(const std::vector<wikiHTMLFact>& facts) {
  std::string rows;
  for (const wikiHTMLFact& fact : facts) {
    if (base::IsBlank(fact.Value)) continue;
    if (!rows.empty()) rows += "\n";
    rows += "<tr><th scope=\"row\">" + base::EscapeString(fact.Label) + "</th><td>" +
            renderMultilineInlineHTML(fact.Value) + "</td></tr>";
  }
  if (rows.empty()) return "";
  return "<table class=\"wiki-facts\"><tbody>" + rows + "</tbody></table>";
}

// An item is rendered as a single piece, without the line splitting that fact values get. An empty
// cssClass leaves out the class attribute.
std::string renderWikiListHTML(std::string_view cssClass, const std::vector<std::string>& items) {
  std::string lis;
  for (const std::string& item : items) {
    if (base::IsBlank(item)) continue;
    if (!lis.empty()) lis += "\n";
    lis += "<li>" + renderInlineHTML(item) + "</li>";
  }
  if (lis.empty()) return "";
  std::string out = "<ul";
  if (!cssClass.empty()) out += " class=\"" + base::EscapeString(cssClass) + "\"";
  return out + ">" + lis + "</ul>";
}

std::vector<wikiHTMLFact> renderFeatFactsHTML(const wikiContext& ctx, const Value::Object& row) {
  return {{"Prerequisites", ctx.renderFeatPrerequisites(row)},
          {"Minimum Attack Bonus", stringValue(row, "MINATTACKBONUS")},
          {"Minimum Spell Level", stringValue(row, "MINSPELLLVL")},
          {"Minimum Fortitude Save", stringValue(row, "MinFortSave")}};
}

std::string renderFactsHTML(const wikiContext& ctx, std::string_view category, std::string_view key,
                            const Value::Object* row) {
  (void)key;
  if (row == nullptr) return "";
  return renderWikiFactTableHTML(rowFacts(ctx, category, *row));
}

// Lists the skills whose ClassSkill is exactly "1", in table row order.
std::string renderClassSkillListHTML(const wikiContext& ctx, const Value::Object& row) {
  const wikiTable* table = wikiContext::tableForValue(fieldValue(row, "SkillsTable"), ctx.classSkillTables);
  if (table == nullptr) return "";
  const wikiNameResolver names = [&ctx](const std::string& key) { return ctx.resolveSkillName(key); };
  std::vector<std::string> skills;
  for (const Value::Object& r : table->Rows) {
    if (stringValue(r, "ClassSkill") != "1") continue;
    std::string ref = fieldReference(ctx, r, "SkillIndex", &ctx.skillIDToKey, names);
    if (!ref.empty()) skills.push_back(std::move(ref));
  }
  // Without this return the heading would stand above an empty list.
  if (skills.empty()) return "";
  return "<h4>Class Skills</h4>" + renderWikiListHTML("wiki-list wiki-class-skills", skills);
}

// Splits the class's feat rows into those granted at a level and those to choose from, then
// renders a block for each group that has entries.
std::string renderClassFeatProgressionHTML(const wikiContext& ctx, const Value::Object& row) {
  const wikiTable* table = wikiContext::tableForValue(fieldValue(row, "FeatsTable"), ctx.classFeatTables);
  if (table == nullptr) return "";
  // Levels are compared as text, so "1", "2" and "10" are listed as 1, 10, 2. Feats of the same
  // level keep their row order.
  std::map<std::string, std::vector<std::string>> granted;  // level text -> feat names, byte order of levels
  std::vector<std::string> selectable;
  for (const Value::Object& r : table->Rows) {
    std::string name = featReference(ctx, r, "FeatIndex");
    if (name.empty()) continue;
    const std::string level = stringValue(r, "GrantedOnLevel");
    // An empty level or a negative one such as "-1" marks the feat as selectable instead of
    // granted.
    if (level.empty() || level.starts_with('-')) {
      selectable.push_back(std::move(name));
    } else {
      granted[level].push_back(std::move(name));
    }
  }
  std::vector<std::string> blocks;
  if (!granted.empty()) {
    std::vector<std::string> items;
    // Two feats A and B granted at level 1 become the single item "Level 1: A, B".
    for (const auto& [level, names] : granted) items.push_back("Level " + level + ": " + base::JoinStrings(names, ", "));
    blocks.push_back("<h4>Granted Feats</h4>" + renderWikiListHTML("wiki-list wiki-class-granted-feats", items));
  }
  if (!selectable.empty()) {
    // The selectable feats share one list item, joined by commas.
    blocks.push_back("<h4>Selectable Feats</h4>" +
                     renderWikiListHTML("wiki-list wiki-class-selectable-feats", {base::JoinStrings(selectable, ", ")}));
  }
  return base::JoinStrings(blocks, "\n");
}

// Names the bonus feat table by its output stem only; its rows are merely tested for being there.
std::string renderClassFeatureTableHTML(const wikiContext& ctx, const Value::Object& row) {
  const wikiTable* table = wikiContext::tableForValue(fieldValue(row, "BonusFeatsTable"), ctx.classBonusTables);
  if (table == nullptr || table->Rows.empty()) return "";
  return "<h4>Bonus Feats</h4>" +
         renderWikiListHTML("wiki-list wiki-class-bonus-feats", {"Bonus feat table: " + table->OutputStem});
}

std::string renderRaceNameFormsHTML(const wikiContext& ctx, const Value::Object& row) {
  return renderWikiFactTableHTML({{"Plural", textOf(ctx, row, "NamePlural")},
                                  {"Converted Name", textOf(ctx, row, "ConverName")},
                                  {"Lower Name", textOf(ctx, row, "ConverNameLower")}});
}

// Only the first word of the formatter selects the renderer, and it must match exactly. The page's
// row may be null, so it is checked before being dereferenced.
base::Result<std::string> renderWikiFormatter(const wikiContext& ctx, std::string_view formatter,
                                              const wikiTemplatePage& page) {
  const std::string_view name = base::FirstField(formatter);
  if (name.empty()) return base::Fail(base::Sprintf("render wiki template for %s: empty formatter", page.PageID));
  const Value::Object* row = page.Row;
  const bool classes = page.Category == "classes";
  if (name == "FactsTable") return renderFactsHTML(ctx, page.Category, page.Key, row);
  if (name == "Description") return renderWikiTemplatePlainHTML(ctx.resolveRowDescription(page.Category, row));
  if (name == "StatusCallout") return buildWikiStatusBlock(page.Status, page.Category);
  if (name == "Prerequisites") {
    // A null row gives a blank value, which the table builder turns into an empty string.
    return renderWikiFactTableHTML({{"Prerequisites", row == nullptr ? "" : ctx.renderFeatPrerequisites(*row)}});
  }
  if (name == "RaceFeatList") {
    return renderWikiFactTableHTML({{"Racial Feats", row == nullptr ? "" : ctx.renderRaceFeatList(*row)}});
  }
  if (name == "RaceNameForms") return row == nullptr ? "" : renderRaceNameFormsHTML(ctx, *row);
  // The class formatters yield an empty string, not an error, on pages of other categories or
  // without a row.
  if (name == "SkillList") return classes && row != nullptr ? renderClassSkillListHTML(ctx, *row) : "";
  if (name == "FeatProgression") return classes && row != nullptr ? renderClassFeatProgressionHTML(ctx, *row) : "";
  if (name == "ClassFeatureTable") return classes && row != nullptr ? renderClassFeatureTableHTML(ctx, *row) : "";
  // These names are accepted but produce no HTML. Dropping one from the test would make templates
  // that use it fail below.
  if (name == "SpellTable" || name == "BABProgression" || name == "SavesProgression" || name == "UserBottomFallback") {
    return std::string();
  }
  // An unknown name fails with the page ID, so a misspelt formatter is reported instead of leaving
  // a silent gap.
  return base::Fail(base::Sprintf("render wiki template for %s: unknown formatter %q", page.PageID, name));
}

}  // namespace kilncraft::topdata
