// Template filters: what follows "|" in a template expression turns the
// current value into the next.
//
//   {{ Label | lower }}                       "fighter"
//   {{ Description | paragraph:"2,first" | html }}
//   {{ Feats | join:", " }}   {{ Feats | list:"feats" }}
//   {{ Note | between:"[", "]" | default:none }}
//
// A filter piece is a name, optionally ":" and arguments: comma-separated,
// each trimmed, or double-quoted (blanks, ",", "|" and ":" kept; a
// backslash takes the next byte literally). Names are exact. Filters give
// text or integers, which the page escapes, or HTML ("list", "wiki",
// "html", "linebreaks", "alignments" with linked names, "default" of an
// HTML value), which it writes as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/wiki/internal/template_expr.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTemplateRenderState;

// Applies one filter piece. Errors: "render wiki template %s for %s filter
// %q: %w" (template, page id, piece) for arguments that do not parse;
// "render wiki template %s for %s: unknown filter %q" (the trimmed name,
// empty for an empty piece); those of "alignments".
base::Result<wikiExprValue> applyWikiTemplateFilter(const wikiContext& ctx, const wikiExprValue& value,
                                                    std::string_view piece, const wikiTemplateRenderState& state);

// The arguments of a filter. Errors: "unterminated quoted argument",
// "unexpected argument text %q".
base::Result<std::vector<std::string>> parseWikiTemplateFilterArgs(std::string_view text);

// The text after the first `marker` ("" when it is missing; the text for
// an empty marker).
std::string afterFirstMarker(std::string_view text, std::string_view marker);
// The text before the first `marker` (the text when it is missing or empty).
std::string beforeFirstMarker(std::string_view text, std::string_view marker);

// The paragraphs a selector names, joined with a blank line: "", "all",
// "first", "last", or a comma list of those two and 1-based numbers
// (numbers out of range and other parts skipped).
std::string selectWikiTemplateParagraphs(std::string_view text, std::string_view selector);

// A text list joined with every text; a list with its non-empty element
// texts; anything else its text.
std::string joinWikiTemplateValue(const wikiExprValue& value, std::string_view separator);

// '<ul class="x"><li>a</li>...</ul>' of the items, "" without items.
std::string renderWikiTemplateList(const wikiExprValue& value, std::string_view cssClass);
// The trimmed, non-empty texts of a list's elements, or of a single value.
std::vector<std::string> wikiTemplateListItems(const wikiExprValue& value);

}  // namespace kilncraft::topdata
