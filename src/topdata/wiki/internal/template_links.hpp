// The leaves of page templates: how a value is written into a page, how an
// alignment restriction becomes names (linked through the configured
// target pattern), and how a value becomes a reference or a link to another
// generated page.
//
//   stringifyWikiTemplateOutput(wikiExprValue("a < b"))           // "a &lt; b"
//   formatWikiTemplateAlignments(&ctx, wikiExprValue("LG, CE"))   // "Lawful Good, Chaotic Evil"
//   renderTemplateReference(ctx, wikiExprValue(0), "classes")     // "[[Classes/Fighter|Fighter]]"
//   renderTemplateLink(ctx, wikiExprValue("feat:cleave"), "", nullptr)
//
// References and links never fail: what cannot be resolved becomes the
// plain name, the key, or the empty text; a key the visibility policy
// refuses gives the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- output

// HTML as its own text; any other value its text escaped for HTML.
std::string stringifyWikiTemplateOutput(const wikiExprValue& v);

// ---------------------------------------------------------------- alignments

// The alignment values of a restriction: none, "****", "", "0" or "0x00"
// give {0}; a hex list "0x0A0C" one value per pair of digits; a text with
// "," one value per part; a list one value per element; an object its
// "alignments" or "list" entry; anything else one value
// (parseConfiguredAlignmentValue, except that a text or text part that is a
// whole signed decimal integer is read as that integer, 0 to 31). Errors: "alignment list object cannot
// contain both alignments and list", "alignment list object contains
// unsupported key %q", "alignment hex list %q must contain two-character
// chunks", "alignment hex list %q contains invalid chunk %q", and those of
// parseConfiguredAlignmentValue.
base::Result<std::vector<int64_t>> wikiTemplateAlignmentValues(const Value& value);

// "Lawful Good" for 10 and the other eight named values; "" otherwise.
std::string wikiTemplateAlignmentLabel(int64_t value);

// The name linked through the context's alignment target pattern: the name
// itself without a pattern (or context); "[[target|name]]", or with the
// "html_anchor" format an anchor with escaped target and name.
std::string renderWikiTemplateAlignmentLabel(const wikiContext* ctx, std::string_view name);

// The name trimmed with every blank turned into "_".
std::string wikiTemplateAlignmentTargetSegment(std::string_view name);

// The linked names joined with ", ", or "Any" without a restriction; HTML
// when the context's link format is "html_anchor". Errors: those of
// wikiTemplateAlignmentValues, "unknown alignment value 0x%02X".
base::Result<wikiExprValue> formatWikiTemplateAlignments(const wikiContext* ctx, const wikiExprValue& value);

// ---------------------------------------------------------------- references and links

// The id-to-key map of "feat", "skills", "classes" and "racialtypes"; null
// for any other dataset ("spells" and "baseitems" have none).
const wikiIDMap* wikiIDMapForDataset(const wikiContext& ctx, std::string_view dataset);
// The display-name resolver of the six datasets; for any other, one that
// gives "" for every key.
wikiNameResolver wikiNameResolverForDataset(const wikiContext& ctx, std::string_view dataset);

// renderReference of the value with the dataset's id map and resolver.
std::string renderTemplateReference(const wikiContext& ctx, const wikiExprValue& value, std::string_view dataset);

// "[[target|label]]" to the key that is the value's text. The label is
// `label`, or the text of the item row's field of that name when the row
// has one, or the key when empty; an empty key gives the label, a refused
// key "".
std::string renderTemplateLink(const wikiContext& ctx, const wikiExprValue& value, std::string_view label,
                               const Value::Object* itemRow);

}  // namespace kilncraft::topdata
