// Page templates: how an entity page's HTML body is made from a template
// and the page's row.
//
//   {{title}}, {{status}}, {{page_id}}     the page's own values, escaped
//   {{UserTopSection}}                     a manual section by alias (once per page)
//   {{section:Notes}}                      the same, nothing when no alias matches
//   {{format:FactsTable}}                  a formatter's HTML, unescaped
//   {{table:progression}}                  a configured table
//   {{field:HitDie|default=?}}             a field of the page row, escaped, with a default
//   {{Description}}, {{Name.text}}         a required field of the page row, escaped
//   {{#each name}}...{{/each}}             the items of a list value or a data provider
//   {{#if expr}}...{{/if}}, {{#with expr}}...{{/with}}
//
// A template is the category's file in the page templates directory
// ("skills.html"), else "default.html" there, else the built-in template of
// the category. Literal text is copied as it stands; a "}}" outside a
// placeholder is literal; there is no way to write a literal "{{". Blocks
// nest (at most 200 deep); only blocks of the same name count when a closer
// is matched. The rendered body is trimmed. Every message names the
// template ("builtin:skills.html" for a built-in one) and the page id.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_page.hpp"

namespace kilncraft::topdata {

struct wikiContext;

// The deepest nesting of blocks a template may use.
inline constexpr int kWikiTemplateMaxBlockDepth = 200;

// The state of one render. A block renders its body with a copy in which
// only row, dot and depth differ; the set of manual sections already
// written is one per page, shared by every copy.
struct wikiTemplateRenderState {
  std::string_view path;  // the template's file path, or "builtin:<name>"
  const wikiTemplatePage* page = nullptr;
  const Value::Object* row = nullptr;  // the current each item's row
  wikiExprValue dot;                   // the current each item, or the with value
  std::set<std::string, std::less<>>* seenSections = nullptr;
  int depth = 0;  // blocks open around this render
};

// One item of an each block: the item's row (when it is a map) and the item.
struct wikiTemplateEachItem {
  const Value::Object* row = nullptr;
  const Value* dot = nullptr;
};

// The items of an each block and the values they point into.
struct wikiTemplateEachItems {
  std::vector<wikiTemplateEachItem> items;
  std::vector<Value> owned;  // rows a data provider made
};

// A scoped value: a field as the row stores it, or a page value.
struct wikiTemplateScopedValue {
  const Value* stored = nullptr;  // a row field (may hold null)
  Value own;                      // a page value, when stored is null
  const Value& value() const { return stored != nullptr ? *stored : own; }
};

// Renders the page body from the template of `templateCategory`.
base::Result<std::string> renderWikiPageTemplate(const wikiContext& ctx, std::string_view templateCategory,
                                                 std::string_view pageID, std::string_view category,
                                                 std::string_view key, std::string_view title, std::string_view status,
                                                 const Value::Object* row,
                                                 const std::vector<wikiManualSection>& sections);

// "<category>.html" for the six page categories, else "default.html".
std::string wikiTemplateName(std::string_view category);
// The built-in template of a category (lines joined with "\n").
std::string_view builtinWikiTemplate(std::string_view category);

// A template file's text (empty when there is none) and path (empty when
// the context has no templates directory). A missing file is no error; any
// other read failure (a directory, no permission) fails with "render wiki
// template %s for %s: %w" (the file's path, `pageID`). The text is the one
// readWikiTemplateFiles kept when it read that file, else the file is read
// now.
struct wikiTemplateSource {
  std::string text;
  std::string path;
};
base::Result<wikiTemplateSource> loadWikiTemplateSource(const wikiContext& ctx, std::string_view name,
                                                        std::string_view pageID);
// Reads every template file a page may use (each category's and
// "default.html") from the context's templates directory into
// ctx.templateTexts, once for a whole build; a read failure is kept for the
// pages that use that file.
void readWikiTemplateFiles(wikiContext& ctx);

// Renders `text` for `page` and trims the result.
base::Result<std::string> renderWikiTemplateString(const wikiContext& ctx, std::string_view path, std::string_view text,
                                                   const wikiTemplatePage& page);

// Appends the rendering of `text` (a template or a block body) to `out`.
base::Status renderWikiTemplateRange(const wikiContext& ctx, std::string_view text,
                                     const wikiTemplateRenderState& state, std::string& out);

// The body of the block whose opener ends at `pos` and the position after
// its closer.
struct wikiTemplateBlock {
  std::string_view body;
  size_t next = 0;
};
base::Result<wikiTemplateBlock> extractWikiTemplateBlock(std::string_view text, size_t pos, std::string_view name,
                                                         std::string_view path, std::string_view pageID);

// The items of an each block: a scoped value's list items, else the rows of
// the data provider so named.
base::Result<wikiTemplateEachItems> resolveWikiTemplateEachItems(const wikiContext& ctx, std::string_view expr,
                                                                 const wikiTemplateRenderState& state);
// The items of a list: a map element is the item's row and value; any other
// element only its value. No items for anything but a list.
wikiTemplateEachItems wikiTemplateEachItemsFromValue(const Value& value);

// The value a name stands for in the state: "page." names a page value or a
// page row field; any other name a field of the item row, then of the page
// row, then the page's "status", "page_id" or "title". Fields are found by
// lookupField and returned as stored.
std::optional<wikiTemplateScopedValue> resolveWikiTemplateScopedValue(std::string_view name,
                                                                      const wikiTemplateRenderState& state);

// A token's HTML and the id of the manual section it wrote ("" for none).
struct wikiTemplateTokenOutput {
  std::string html;
  std::string sectionID;
};
base::Result<wikiTemplateTokenOutput> renderWikiTemplateTokenWithState(const wikiContext& ctx, std::string_view token,
                                                                       const wikiTemplateRenderState& state);
base::Result<wikiTemplateTokenOutput> renderWikiTemplateToken(const wikiContext& ctx, std::string_view path,
                                                              std::string_view token, const wikiTemplatePage& page);

// The first section whose alias is `name`; for "UserTopSection" and
// "UserBottomSection", failing that, the first "user_top" or "user_bottom".
const wikiManualSection* wikiManualSectionForAlias(const std::vector<wikiManualSection>& sections,
                                                   std::string_view name);

// "field:" tokens: the field, else the text after "|default=", escaped.
base::Result<std::string> renderExplicitWikiField(const wikiContext& ctx, std::string_view path, std::string_view spec,
                                                  const wikiTemplatePage& page);
// Bare tokens: the field escaped, else "missing field".
base::Result<std::string> renderRequiredWikiField(const wikiContext& ctx, std::string_view path, std::string_view token,
                                                  const wikiTemplatePage& page);
// The display text of a page row field ("Name.text": through the talk
// table); nothing for a missing field, null, "", "****" or a value without text.
std::optional<std::string> resolveWikiTemplateField(const wikiContext& ctx, std::string_view name,
                                                    const wikiTemplatePage& page);

// ---- expressions and pipes

// The pieces of `text` between its top-level "|": a double quote switches
// quoting on and off, and inside quotes a backslash makes the next byte
// ordinary. Quotes and backslashes stay; the pieces are not trimmed; a
// final "|" adds an empty piece.
std::vector<std::string_view> splitWikiTemplatePipes(std::string_view text);

// The value of a template expression: the base (the first piece, trimmed),
// then each further piece, trimmed, as a filter in order. The first error
// is returned unchanged.
base::Result<wikiExprValue> evalWikiTemplateExpression(const wikiContext& ctx, std::string_view expr,
                                                       const wikiTemplateRenderState& state);

// "." is the state's dot; a scoped value is its value as stored; anything
// else one expression of the wiki expression language over the item row
// (else the page row), with the page as table context and lenient off.
// Errors: "render wiki template %s for %s expression %q: %w", "render wiki
// template %s for %s expression %q: unexpected token %q" (template path,
// page id, base).
base::Result<wikiExprValue> evalWikiTemplateBase(const wikiContext& ctx, std::string_view base,
                                                 const wikiTemplateRenderState& state);

// One filter piece applied to a value: applyWikiTemplateFilter of
// template_filters.hpp.

}  // namespace kilncraft::topdata
