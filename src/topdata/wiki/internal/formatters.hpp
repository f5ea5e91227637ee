// Formatters: the ready-made HTML fragments a page template asks for with a
// "{{format:NAME}}" token (facts tables, descriptions, status callouts,
// class and race lists).
//
//   auto html = renderWikiFormatter(ctx, "FactsTable", page);   // "<table class=\"wiki-facts\">..."
//
// Only renderWikiFormatter fails; the fragments never do: missing tables,
// fields and rows give empty facts, lists or texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_page.hpp"

namespace kilncraft::topdata {

// One line of a facts table; the value may hold several lines and wiki links.
struct wikiHTMLFact {
  std::string Label;
  std::string Value;
};

// The fragment the formatter named by the first white-space separated word
// of `formatter` gives for `page` (names match exactly, with case). Errors:
// "render wiki template for %s: empty formatter", "render wiki template for
// %s: unknown formatter %q" (page id, name).
base::Result<std::string> renderWikiFormatter(const wikiContext& ctx, std::string_view formatter,
                                              const wikiTemplatePage& page);

// The facts table of a row of `category` (the key is not used); "" for a
// category without facts or a row without any.
std::string renderFactsHTML(const wikiContext& ctx, std::string_view category, std::string_view key,
                            const Value::Object* row);

// Prerequisites, Minimum Attack Bonus, Minimum Spell Level and Minimum
// Fortitude Save of a feat row, in that order, empty ones included.
std::vector<wikiHTMLFact> renderFeatFactsHTML(const wikiContext& ctx, const Value::Object& row);

// "<table class=\"wiki-facts\"><tbody>" + one row per fact whose value is
// not blank, joined with "\n" + "</tbody></table>"; "" without rows.
std::string renderWikiFactTableHTML(const std::vector<wikiHTMLFact>& facts);

// The value's non-blank lines, each trimmed and rendered as inline HTML,
// joined with "<br>".
std::string renderMultilineInlineHTML(std::string_view text);

// "<ul class=\"CLASS\">" + "<li>" items (inline HTML, blank items left out)
// joined with "\n" + "</ul>"; no class attribute for an empty class; ""
// without items.
std::string renderWikiListHTML(std::string_view cssClass, const std::vector<std::string>& items);

// The class skills of the class row's SkillsTable.
std::string renderClassSkillListHTML(const wikiContext& ctx, const Value::Object& row);
// The granted feats by level text (byte order) and the selectable feats of
// the class row's FeatsTable.
std::string renderClassFeatProgressionHTML(const wikiContext& ctx, const Value::Object& row);
// The class row's bonus feat table, named by its output stem.
std::string renderClassFeatureTableHTML(const wikiContext& ctx, const Value::Object& row);
// Plural, Converted Name and Lower Name of a race row.
std::string renderRaceNameFormsHTML(const wikiContext& ctx, const Value::Object& row);

}  // namespace kilncraft::topdata
