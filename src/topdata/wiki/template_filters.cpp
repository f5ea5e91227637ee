/*
 * Applies one filter step of a template expression to a value. applyWikiTemplateFilter splits a
 * piece at its first colon, has parseWikiTemplateFilterArgs cut the remainder into arguments, and
 * looks the name up in a table of functions that share one signature and hold no state. Such a
 * function returns a new value or an error, leaving the text work to the helpers below the table
 * and to the other wiki sources. The list, wiki, html and linebreaks filters return the HTML kind,
 * which the output step prints unescaped; text results are still escaped there.
 */
#include "topdata/wiki/internal/template_filters.hpp"

#include <array>
#include <utility>

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/preserve.hpp"
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/template.hpp"
#include "topdata/wiki/internal/template_links.hpp"
#include "topdata/wiki/internal/template_output.hpp"

namespace kilncraft::topdata {

namespace {

// Filters read their arguments by position. A missing one reads as empty, so the filter decides
// what empty means. The view points into args and must not outlive it.
std::string_view argAt(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? std::string_view(args[i]) : std::string_view();
}

// The text with its first Unicode letter upper-cased; every other byte as
// it is.
std::string sentenceCase(std::string_view s) {
  // The letter need not be the first character: "(fire ball" becomes "(Fire ball". Bytes that do
  // not decode are stepped over by d.width and kept, and a text without letters comes back
  // unchanged.
  for (size_t i = 0; i < s.size();) {
    const auto d = base::utf8::Decode(s.substr(i));
    if (d.valid && base::IsLetter(d.rune)) {
      std::string out(s.substr(0, i));
      base::utf8::Append(out, base::ToUpperRune(d.rune));
      out += s.substr(i + d.width);
      return out;
    }
    i += d.width;
  }
  return std::string(s);
}

// Escaping has to come first: breaks inserted before it would have their angle brackets escaped
// and would show up as text.
std::string lineBreaks(std::string_view s) {
  const std::string escaped = base::EscapeString(s);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// Marks text as finished markup. stringifyWikiTemplateOutput prints this kind as it stands, so
// callers must pass text that is already escaped.
wikiExprValue html(std::string text) { return wikiExprValue(wikiTemplateHTML{std::move(text)}); }

using filterFunc = base::Result<wikiExprValue> (*)(const wikiContext& ctx, const wikiExprValue& v,
                                                    const std::vector<std::string>& args,
                                                    const wikiTemplateRenderState& state);

// The filters by name. The text of a value is stringifyWikiTableValue's
// (an HTML value's own text).
const std::array<std::pair<std::string_view, filterFunc>, 21> kFilters{{
    {"ref",
     [](const wikiContext& ctx, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // Argument 0 is the dataset name that selects the ID map and the name resolver.
       return wikiExprValue(renderTemplateReference(ctx, v, argAt(args, 0)));
     }},
    {"link",
     [](const wikiContext& ctx, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState& state) -> base::Result<wikiExprValue> {
       return wikiExprValue(renderTemplateLink(ctx, v, argAt(args, 0), state.row));
     }},
    {"text",
     [](const wikiContext& ctx, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       Value scratch;
       // An absent value is passed on as null, not as an empty Value. scratch is declared outside
       // the call because asValue may return a reference into it.
       return wikiExprValue(ctx.resolveTextValue(v.isAbsent() ? nullptr : &v.asValue(scratch)));
     }},
    {"trim",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(base::TrimSpace(stringifyWikiTableValue(v)));
     }},
    {"lower",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(base::ToLower(stringifyWikiTableValue(v)));
     }},
    {"title",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(base::TitleWords(stringifyWikiTableValue(v)));
     }},
    {"sentence",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(sentenceCase(stringifyWikiTableValue(v)));
     }},
    {"after",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(afterFirstMarker(stringifyWikiTableValue(v), argAt(args, 0)));
     }},
    {"before",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(beforeFirstMarker(stringifyWikiTableValue(v), argAt(args, 0)));
     }},
    {"between",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // The end marker is searched for behind the start marker: "a) (b) c" with "(" and ")" gives
       // "b". If the text lacks the start marker the result is empty; if it lacks the end marker
       // the result runs to the end of the text.
       return wikiExprValue(
           beforeFirstMarker(afterFirstMarker(stringifyWikiTableValue(v), argAt(args, 0)), argAt(args, 1)));
     }},
    {"default",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // A value with visible text is returned as it is, kind included, so a list stays a list for
       // a later filter.
       if (!base::IsBlank(stringifyWikiTableValue(v))) return v;
       return wikiExprValue(std::string(argAt(args, 0)));
     }},
    {"paragraph",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(selectWikiTemplateParagraphs(stringifyWikiTableValue(v), argAt(args, 0)));
     }},
    {"paragraphs",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // A selector with commas has to be quoted: paragraphs:"1,3" passes one argument, while
       // paragraphs:1,3 passes two and just the 1 is read here.
       return wikiExprValue(selectWikiTemplateParagraphs(stringifyWikiTableValue(v), argAt(args, 0)));
     }},
    {"join",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // Unquoted arguments are trimmed and split at commas, so such a separator needs quotes:
       // join:", " keeps comma and space, while join:, yields an empty separator.
       return wikiExprValue(joinWikiTemplateValue(v, argAt(args, 0)));
     }},
    {"count",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(countWikiTemplateValue(v));
     }},
    {"ordinal",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return wikiExprValue(ordinalWikiTableValue(numericWikiTableValue(v)));
     }},
    {"list",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>& args,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return html(renderWikiTemplateList(v, argAt(args, 0)));
     }},
    {"wiki",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // Markup made on purpose (an HTML value) stays; text is escaped.
       if (v.kind() == wikiExprValue::Kind::HTML) return v;
       return html(renderWikiLinks(stringifyWikiTableValue(v)));
     }},
    {"html",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       // Unlike wiki, this makes no exception for HTML values: their markup is escaped like other
       // text.
       return html(renderWikiTemplatePlainHTML(stringifyWikiTableValue(v)));
     }},
    {"linebreaks",
     [](const wikiContext&, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return html(lineBreaks(stringifyWikiTableValue(v)));
     }},
    {"alignments",
     [](const wikiContext& ctx, const wikiExprValue& v, const std::vector<std::string>&,
        const wikiTemplateRenderState&) -> base::Result<wikiExprValue> {
       return formatWikiTemplateAlignments(&ctx, v);
     }},
}};

}  // namespace

base::Result<wikiExprValue> applyWikiTemplateFilter(const wikiContext& ctx, const wikiExprValue& value,
                                                    std::string_view piece, const wikiTemplateRenderState& state) {
  const std::string_view pageID = state.page ? std::string_view(state.page->PageID) : std::string_view();
  std::string_view name = piece;
  std::vector<std::string> args;
  // Later colons belong to the arguments: default:a:b has the name default and the argument "a:b".
  // Without a colon the whole piece is the name and args stays empty.
  if (const size_t colon = piece.find(':'); colon != std::string_view::npos) {
    name = piece.substr(0, colon);
    auto parsed = parseWikiTemplateFilterArgs(piece.substr(colon + 1));
    if (!parsed) {
      return base::Fail(
          base::Errorf("render wiki template %s for %s filter %q: %w", state.path, pageID, piece, parsed.error()));
    }
    args = std::move(*parsed);
  }
  name = base::TrimSpace(name);
  // Names must match exactly, case included. Keep the array size equal to the number of entries: a
  // larger size would add an empty name with a null function, which a blank piece would match and
  // call.
  for (const auto& [filter, apply] : kFilters) {
    if (filter == name) return apply(ctx, value, args, state);
  }
  return base::Fail(base::Sprintf("render wiki template %s for %s: unknown filter %q", state.path, pageID, name));
}

// Cuts the text at commas and trims unquoted arguments. An empty slot before a comma counts, but a
// trailing comma adds nothing: "a,,b" gives three arguments, "a," gives one.
base::Result<std::vector<std::string>> parseWikiTemplateFilterArgs(std::string_view text) {
  std::vector<std::string> args;
  std::string_view rest = base::TrimSpace(text);
  while (!rest.empty()) {
    // A quote is special just at the start of an argument; further in, an unquoted argument keeps
    // it as an ordinary character.
    if (rest.front() == '"') {
      std::string arg;
      size_t i = 1;
      bool closed = false;
      while (i < rest.size()) {
        const char c = rest[i];
        // The backslash is dropped and the next character is taken literally, so a quote or a
        // backslash can be part of the argument; there are no codes for control characters, and \n
        // yields the letter n.
        if (c == '\\' && i + 1 < rest.size()) {
          arg += rest[i + 1];
          i += 2;
          continue;
        }
        if (c == '"') {
          closed = true;
          break;
        }
        arg += c;
        ++i;
      }
      if (!closed) return base::Fail("unterminated quoted argument");
      args.push_back(std::move(arg));
      // i stands on the closing quote here. After it come either the end of the text or a comma;
      // anything else is an error, so that text behind a quoted argument is not silently lost.
      rest = base::TrimSpace(rest.substr(i + 1));
      if (rest.empty()) break;
      if (rest.front() != ',') return base::Fail(base::Sprintf("unexpected argument text %q", rest));
      rest = base::TrimSpace(rest.substr(1));
      continue;
    }
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      args.emplace_back(base::TrimSpace(rest));
      break;
    }
    args.emplace_back(base::TrimSpace(rest.substr(0, comma)));
    rest = base::TrimSpace(rest.substr(comma + 1));
  }
  return args;
}

// Empty marker: the whole text. Marker not found: an empty result. Otherwise the part behind the
// first match, without the marker.
std::string afterFirstMarker(std::string_view text, std::string_view marker) {
  if (marker.empty()) return std::string(text);
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return "";
  return std::string(text.substr(at + marker.size()));
}

// Differs from afterFirstMarker when the marker is not found: the whole text is kept. The between
// filter relies on this for an open end.
std::string beforeFirstMarker(std::string_view text, std::string_view marker) {
  if (marker.empty()) return std::string(text);
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at));
}

// Picks paragraphs by position and joins them with blank lines. The order and repeats of the
// selector are kept: "3,1,1" gives the third paragraph and then the first one twice. An empty
// selector means all of them.
std::string selectWikiTemplateParagraphs(std::string_view text, std::string_view selector) {
  const std::vector<std::string> paragraphs = splitWikiTemplateParagraphs(text);
  if (paragraphs.empty()) return "";
  const std::string_view sel = base::TrimSpace(selector);
  if (sel.empty() || sel == "all") return base::JoinStrings(paragraphs, "\n\n");
  if (sel == "first") return paragraphs.front();
  if (sel == "last") return paragraphs.back();
  std::vector<std::string> picked;
  // The word "all" is recognised just as the whole selector; inside a comma list it is skipped
  // like other parts that are not numbers.
  for (const std::string& part : base::Split(sel, ",")) {
    const std::string_view p = base::TrimSpace(part);
    if (p == "first") {
      picked.push_back(paragraphs.front());
    } else if (p == "last") {
      picked.push_back(paragraphs.back());
    } else {
      int64_t n = 0;
      if (base::ScanInt(p, 10, 64, n) != base::NumFault::None) continue;
      // Positions count from 1, and those out of range are dropped without an error. Testing n < 1
      // first keeps a negative number from turning into a huge unsigned one in the cast.
      if (n < 1 || static_cast<uint64_t>(n) > paragraphs.size()) continue;
      picked.push_back(paragraphs[static_cast<size_t>(n - 1)]);
    }
  }
  return base::JoinStrings(picked, "\n\n");
}

// Text lists are joined as they are, other lists skip items whose text is empty, and a value that
// is no list gives its own text without the separator.
std::string joinWikiTemplateValue(const wikiExprValue& value, std::string_view separator) {
  if (value.kind() == wikiExprValue::Kind::TextList) return base::JoinStrings(value.texts(), separator);
  if (value.kind() != wikiExprValue::Kind::List) return stringifyWikiTableValue(value);
  std::string out;
  bool first = true;
  for (const Value& item : value.list()) {
    std::string text = stringifyWikiTableValue(item);
    if (text.empty()) continue;
    if (!first) out += separator;
    out += text;
    first = false;
  }
  return out;
}

// Flattens a value into trimmed, non-blank texts. A single value counts as a list of one, so a
// blank value gives no items at all.
std::vector<std::string> wikiTemplateListItems(const wikiExprValue& value) {
  std::vector<std::string> items;
  const auto add = [&](std::string_view text) {
    const std::string_view t = base::TrimSpace(text);
    if (!t.empty()) items.emplace_back(t);
  };
  if (value.kind() == wikiExprValue::Kind::TextList) {
    for (const auto& t : value.texts()) add(t);
  } else if (value.kind() == wikiExprValue::Kind::List) {
    for (const Value& item : value.list()) add(stringifyWikiTableValue(item));
  } else {
    add(stringifyWikiTableValue(value));
  }
  return items;
}

// Without items the result is empty text, not an empty list element. Items go through
// renderWikiLinks, so they may hold wiki links.
std::string renderWikiTemplateList(const wikiExprValue& value, std::string_view cssClass) {
  const std::vector<std::string> items = wikiTemplateListItems(value);
  if (items.empty()) return "";
  std::string out = "<ul" + attrClass(cssClass) + ">";
  for (const auto& item : items) {
    out += "<li>";
    out += renderWikiLinks(item);
    out += "</li>";
  }
  out += "</ul>";
  return out;
}

}  // namespace kilncraft::topdata
