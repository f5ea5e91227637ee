// Template expressions: a base (the current item, a scoped value, or an
// expression of the wiki expression language) followed by "|" filters.
#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_filters.hpp"

namespace kilncraft::topdata {

// Cuts at each "|" outside double quotes and leaves the pieces untrimmed: `"a|b" | html` gives
// `"a|b" ` and ` html`. A backslash escapes only inside quotes, and an unclosed quote keeps the
// rest of the text in one piece.
std::vector<std::string_view> splitWikiTemplatePipes(std::string_view text) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\') {
      ++i;  // the next byte is ordinary
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '|' && !quoted) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is pushed even when empty, so the result has at least one element and callers
  // may take front() of an empty text.
  pieces.push_back(text.substr(std::min(start, text.size())));
  return pieces;
}

namespace {

// The filters that write a value's text into the page as markup. An object
// has no text an author meant: its dump must never reach a page.
bool filterTakesText(std::string_view piece) {
  // Without a colon, find gives npos and the whole piece is the name; `html:x` is checked as
  // `html`.
  const std::string_view name = base::TrimSpace(piece.substr(0, piece.find(':')));
  return name == "wiki" || name == "html" || name == "linebreaks";
}

}  // namespace

// Evaluates the first piece as the base, then feeds each result to the next filter from left to
// right. The first failure ends the chain.
base::Result<wikiExprValue> evalWikiTemplateExpression(const wikiContext& ctx, std::string_view expr,
                                                       const wikiTemplateRenderState& state) {
  const std::vector<std::string_view> pieces = splitWikiTemplatePipes(expr);
  auto value = evalWikiTemplateBase(ctx, base::TrimSpace(pieces.front()), state);
  if (!value) return value;
  for (size_t i = 1; i < pieces.size(); ++i) {
    // Checked again before each filter, because an earlier filter may have changed the kind of the
    // value.
    if (value->kind() == wikiExprValue::Kind::Object && filterTakesText(pieces[i])) {
      return base::Fail(base::Errorf("render wiki template %s for %s expression %q: filter %q needs text, but the value "
                                     "is an object",
                                     state.path, state.page != nullptr ? state.page->PageID : std::string(),
                                     base::TrimSpace(expr), base::TrimSpace(pieces[i])));
    }
    value = applyWikiTemplateFilter(ctx, *value, base::TrimSpace(pieces[i]), state);
    if (!value) return value;
  }
  return value;
}

// Tries ".", then a scoped name, then the expression parser, so a scoped name hides whatever the
// parser would make of the same text. Past the scoped lookup, state.page must be set.
base::Result<wikiExprValue> evalWikiTemplateBase(const wikiContext& ctx, std::string_view text,
                                                 const wikiTemplateRenderState& state) {
  if (text == ".") return state.dot;
  if (auto scoped = resolveWikiTemplateScopedValue(text, state)) {
    if (scoped->stored != nullptr) return wikiExprValue::borrow(scoped->stored);
    return wikiExprValue(std::move(scoped->own));
  }
  const wikiTemplatePage& page = *state.page;
  wikiTableContext table = wikiTableContextForPage(page);
  table.TablesPath = std::string(state.path);
  // A row in the render state takes precedence over the page's own row.
  wikiExprParser parser(tokenizeWikiExpr(text), state.row != nullptr ? state.row : page.Row, &ctx, table, false);
  auto value = parser.parseComparison();
  if (!value) {
    return base::Fail(
        base::Errorf("render wiki template %s for %s expression %q: %w", state.path, page.PageID, text, value.error()));
  }
  // parseComparison may stop before the end of the text; leftover tokens are an error rather than
  // being dropped silently.
  if (parser.peek().Kind != wikiExprTokenKind::End) {
    return base::Fail(base::Errorf("render wiki template %s for %s expression %q: unexpected token %q", state.path,
                                   page.PageID, text, parser.peek().Text));
  }
  return value;
}

}  // namespace kilncraft::topdata
