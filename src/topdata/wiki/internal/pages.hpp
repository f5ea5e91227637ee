// Entity pages: which dataset rows get a wiki page, and each page's body
// rendered through the page templates and handed to the build's page
// writer. Categories go in the order classes, feat, skills, spells,
// baseitems, racialtypes, and rows in byte order of key within each.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {

// Takes (page id, body, title, status) for each page, in generation order.
using wikiPageWriter = std::function<base::Status(const std::string& pageID, const std::string& body,
                                                  const std::string& title, const std::string& status)>;

// generateCategoryPages of each category in order; the first error ends it.
base::Status generateEntityPages(const wikiContext& ctx, const wikiPageWriter& writer);

// The pages of one category's rows: rows that shouldGeneratePage refuses or
// that have no name get none. Errors: the template's and the writer's.
base::Status generateCategoryPages(std::string_view category, const wikiRowMap& rows, const wikiContext& ctx,
                                   const wikiPageWriter& writer);

// Whether the row gets a page: with a visibility policy canReferenceWikiKey
// alone decides; else the row's generate override "0" refuses and the
// category's rule (names, descriptions, ALLCLASSESCANUSE, implemented feats,
// HideFromLevelUp, PlayerClass, PlayerRace, tool-like rows) decides.
bool shouldGeneratePage(const wikiContext& ctx, std::string_view category, std::string_view key,
                        const Value::Object* row);

// The page body from the category's template, with the context's manual
// sections (the two default ones when it holds none).
base::Result<std::string> renderPage(const wikiContext& ctx, std::string_view category, std::string_view key,
                                     const Value::Object& row, std::string_view title);

}  // namespace kilncraft::topdata
