/*
 * Turns the rows of a wiki context into pages and hands each one to a writer callback.
 * generateEntityPages takes the datasets in a fixed order; for each, generateCategoryPages filters
 * the rows through shouldGeneratePage, renders those that pass and sends page id, body, title and
 * status to the writer. The context must be complete beforehand, including implementedFeats, which
 * the feat filter reads. The first failure in rendering or writing ends the run, and pages already
 * written stay written.
 */
#include "topdata/wiki/internal/pages.hpp"

#include <array>
#include <utility>

#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
#include "topdata/wiki/internal/template.hpp"

namespace kilncraft::topdata {

base::Status generateEntityPages(const wikiContext& ctx, const wikiPageWriter& writer) {
  const std::array<std::pair<std::string_view, const wikiRowMap*>, 6> categories{{
      {"classes", &ctx.classRows},
      {"feat", &ctx.featRows},
      {"skills", &ctx.skillRows},
      {"spells", &ctx.spellRows},
      {"baseitems", &ctx.baseitemRows},
      {"racialtypes", &ctx.raceRows},
  }};
  for (const auto& [category, rows] : categories) {
    if (auto st = generateCategoryPages(category, *rows, ctx, writer); !st) return st;
  }
  return {};
}

base::Status generateCategoryPages(std::string_view category, const wikiRowMap& rows, const wikiContext& ctx,
                                   const wikiPageWriter& writer) {
  for (const auto& [key, row] : rows) {  // a std::map: byte order of key
    if (!shouldGeneratePage(ctx, category, key, row)) continue;
    const std::string title = ctx.resolveRowName(category, row);
    // shouldGeneratePage can accept a row without a name, under a visibility policy or for
    // classes, so the title is tested again here.
    if (title.empty()) continue;
    auto body = renderPage(ctx, category, key, *row, title);
    if (!body) return base::Fail(body.error());
    if (auto st = writer(wikiPageIDForKey(key), *body, title, ctx.pageStatus(category, key, row)); !st) return st;
  }
  return {};
}

bool shouldGeneratePage(const wikiContext& ctx, std::string_view category, std::string_view key,
                        const Value::Object* row) {
  if (row == nullptr) return false;
  // With a policy set, this one test replaces the overrides and category rules below.
  // renderReference asks the same question, so links and generated pages follow one rule.
  if (ctx.visibilityPolicy) return ctx.canReferenceWikiKey(key);
  const std::string override = ctx.wikiGenerateOverride(*row);
  if (override == "0") return false;
  const bool named = !ctx.resolveRowName(category, row).empty();
  const bool described = !ctx.resolveRowDescription(category, row).empty();
  // A "1" lifts only the last condition of feats, skills, classes and races. It does not replace a
  // missing feat description, nor admit a tool-like class, while "0" above stops a row of any
  // category.
  const bool forced = override == "1";
  if (category == "feat") {
    if (!named || !described) return false;
    return forced || stringValue(*row, "ALLCLASSESCANUSE") == "1" || ctx.implementedFeats.contains(std::string(key));
  }
  if (category == "skills") {
    if (!named || !described) return false;
    return forced || stringValue(*row, "HideFromLevelUp") != "1";
  }
  if (category == "spells") return !rowIsToolLike(ctx, category, *row) && named && described;
  if (category == "classes") {
    if (rowIsToolLike(ctx, category, *row)) return false;
    // No description is asked for, so a playable class gets a page even without one.
    return forced || stringValue(*row, "PlayerClass") == "1";
  }
  if (category == "racialtypes") {
    if (!named || !described) return false;
    return forced || stringValue(*row, "PlayerRace") == "1";
  }
  return named && described;
}

base::Result<std::string> renderPage(const wikiContext& ctx, std::string_view category, std::string_view key,
                                     const Value::Object& row, std::string_view title) {
  // Built once, on the first call, and used whenever the context brings no sections of its own.
  static const std::vector<wikiManualSection> kDefaults = defaultWikiManualSections();
  const std::vector<wikiManualSection>& sections = ctx.manualSections.empty() ? kDefaults : ctx.manualSections;
  return renderWikiPageTemplate(ctx, category, wikiPageIDForKey(key), category, key, title,
                                ctx.pageStatus(category, key, &row), &row, sections);
}

}  // namespace kilncraft::topdata
