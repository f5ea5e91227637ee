// Template output, alignments, references and links.
#include "topdata/wiki/internal/template_links.hpp"

#include "base/format.hpp"
#include "base/html.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- output

std::string stringifyWikiTemplateOutput(const wikiExprValue& v) {
  // The HTML kind is the one way past escaping, so a filter that builds tags has to return that
  // kind.
  if (v.kind() == wikiExprValue::Kind::HTML) return v.html();
  return base::EscapeString(stringifyWikiTableValue(v));
}

// ---------------------------------------------------------------- alignments

namespace {

// One alignment value as the compiler reads it, except that a text that is
// a whole decimal integer ("10", " -3 ") is that integer: class cells are
// often authored so.
base::Result<int64_t> wikiAlignmentValue(const Value& value) {
  // Base 10 is fixed here, so hexadecimal text does not parse and goes on to
  // parseConfiguredAlignmentValue, as do names and values that are not strings. Decimal text still
  // has to pass the numeric validation.
  if (value.isString()) {
    const std::string_view t = base::TrimSpace(value.str());
    if (auto n = base::ParseInt(t, 10, 64)) return validateConfiguredAlignmentNumeric(*n);
  }
  return parseConfiguredAlignmentValue(value);
}

// The first part that fails ends the whole conversion; no partial list is returned.
base::Result<std::vector<int64_t>> parseAlignmentTexts(const std::vector<std::string>& parts) {
  std::vector<int64_t> out;
  for (const std::string& part : parts) {
    auto v = wikiAlignmentValue(Value(part));
    if (!v) return base::Fail(v.error());
    out.push_back(*v);
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads the accepted spellings of an alignment set into numbers, where 0 stands for no
// restriction. Null, blank text and an object without keys give a single 0, while an empty list
// gives an empty vector; formatWikiTemplateAlignments shows both as "Any".
base::Result<std::vector<int64_t>> wikiTemplateAlignmentValues(const Value& value) {
  if (isNullLike(&value)) return std::vector<int64_t>{0};
  if (value.isObject()) {
    const Value* alignments = value.find("alignments");
    const Value* list = value.find("list");
    if (alignments != nullptr && list != nullptr) {
      return base::Fail("alignment list object cannot contain both alignments and list");
    }
    for (const auto& [key, v] : value.object()) {
      if (key != "alignments" && key != "list") {
        return base::Fail(base::Sprintf("alignment list object contains unsupported key %q", key));
      }
    }
    const Value* inner = alignments != nullptr ? alignments : list;
    if (inner == nullptr) return std::vector<int64_t>{0};
    // The inner value is read by the same rules, so it may be a list, a text or a further object.
    return wikiTemplateAlignmentValues(*inner);
  }
  if (value.isList()) {
    std::vector<int64_t> out;
    for (const Value& e : value.list()) {
      auto v = wikiAlignmentValue(e);
      if (!v) return base::Fail(v.error());
      out.push_back(*v);
    }
    return out;
  }
  if (value.isString()) {
    const std::string_view t = base::TrimSpace(value.str());
    if (t.empty() || t == "0" || base::EqualFold(t, "0x00")) return std::vector<int64_t>{0};
    // After the prefix, two hex digits make one alignment: "0x0A12" gives 10 and 18, that is
    // Lawful Good and Lawful Evil. This is a list of bytes, not one large number, which is why an
    // odd digit count is refused.
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      const std::string_view digits = t.substr(2);
      if (digits.size() % 2 != 0) {
        return base::Fail(base::Sprintf("alignment hex list %q must contain two-character chunks", value.str()));
      }
      std::vector<int64_t> out;
      for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexDigit(digits[i]);
        const int lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) {
          return base::Fail(
              base::Sprintf("alignment hex list %q contains invalid chunk %q", value.str(), digits.substr(i, 2)));
        }
        out.push_back(hi * 16 + lo);
      }
      return out;
    }
    // Parts may have spaces around their numbers, since wikiAlignmentValue trims them: "10, 12"
    // gives 10 and 12.
    if (t.find(',') != std::string_view::npos) return parseAlignmentTexts(base::Split(t, ","));
  }
  auto v = wikiAlignmentValue(value);
  if (!v) return base::Fail(v.error());
  return std::vector<int64_t>{*v};
}

// The values are sums of parts: 2 lawful, 4 chaotic, 8 good, 16 evil and 1 for neutral, so Lawful
// Good is 2 + 8 = 10. Other sums, such as 2 alone, give empty text, which the caller treats as an
// unknown alignment.
std::string wikiTemplateAlignmentLabel(int64_t value) {
  switch (value) {
    case 1:
      return "True Neutral";
    case 3:
      return "Lawful Neutral";
    case 5:
      return "Chaotic Neutral";
    case 9:
      return "Neutral Good";
    case 10:
      return "Lawful Good";
    case 12:
      return "Chaotic Good";
    case 17:
      return "Neutral Evil";
    case 18:
      return "Lawful Evil";
    case 20:
      return "Chaotic Evil";
    default:
      return "";
  }
}

// Makes a name fit for a link target: "Lawful Good" becomes "Lawful_Good".
std::string wikiTemplateAlignmentTargetSegment(std::string_view name) {
  std::string out(base::TrimSpace(name));
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. from must not be empty, or the loop would never end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

bool htmlAnchorFormat(const wikiContext* ctx) {
  return ctx != nullptr && base::TrimSpace(ctx->alignmentLinkFormat) == "html_anchor";
}

}  // namespace

// Turns a label into a link by filling in the configured pattern, as an anchor element or as a
// wiki link. Without a context, without a pattern, or if the filled pattern is blank, the plain
// name is returned.
std::string renderWikiTemplateAlignmentLabel(const wikiContext* ctx, std::string_view name) {
  if (ctx == nullptr) return std::string(name);
  const std::string_view pattern = base::TrimSpace(ctx->alignmentLinkPattern);
  if (pattern.empty()) return std::string(name);
  // {alignment} takes the form with underscores and {label} the name as shown. For Lawful Good,
  // the pattern "align/{alignment}" gives the target "align/Lawful_Good".
  std::string target = replaceAll(std::string(pattern), "{alignment}", wikiTemplateAlignmentTargetSegment(name));
  target = replaceAll(std::move(target), "{label}", name);
  if (base::IsBlank(target)) return std::string(name);
  if (htmlAnchorFormat(ctx)) {
    return "<a class=\"wiki-internal-link\" href=\"" + base::EscapeString(target) + "\">" + base::EscapeString(name) +
           "</a>";
  }
  return "[[" + target + "|" + std::string(name) + "]]";
}

// Joins the labels with commas, skipping zeros: 0 and 10 give just Lawful Good. One unknown value
// fails the whole call.
base::Result<wikiExprValue> formatWikiTemplateAlignments(const wikiContext* ctx, const wikiExprValue& value) {
  Value scratch;
  auto values = wikiTemplateAlignmentValues(value.asValue(scratch));
  if (!values) return base::Fail(values.error());
  std::string joined;
  bool any = false;
  for (int64_t v : *values) {
    if (v == 0) continue;
    const std::string label = wikiTemplateAlignmentLabel(v);
    if (label.empty()) return base::Fail(base::Sprintf("unknown alignment value 0x%02X", v));
    if (any) joined.append(", ");
    joined.append(renderWikiTemplateAlignmentLabel(ctx, label));
    any = true;
  }
  if (!any) joined = "Any";
  // Anchor tags have to leave as the HTML kind or the output step would escape them. Wiki links
  // stay text.
  if (htmlAnchorFormat(ctx)) return wikiExprValue(wikiTemplateHTML{std::move(joined)});
  return wikiExprValue(std::move(joined));
}

// ---------------------------------------------------------------- references and links

const wikiIDMap* wikiIDMapForDataset(const wikiContext& ctx, std::string_view dataset) {
  // The pointer refers to a member of ctx and is valid as long as ctx is. Datasets without a map
  // here, spells and baseitems among them, give null.
  if (dataset == "feat") return &ctx.featIDToKey;
  if (dataset == "skills") return &ctx.skillIDToKey;
  if (dataset == "classes") return &ctx.classIDToKey;
  if (dataset == "racialtypes") return &ctx.raceIDToKey;
  return nullptr;
}

wikiNameResolver wikiNameResolverForDataset(const wikiContext& ctx, std::string_view dataset) {
  using getter = std::string (wikiContext::*)(const std::string&) const;
  getter name = nullptr;
  if (dataset == "feat") name = &wikiContext::resolveFeatName;
  if (dataset == "skills") name = &wikiContext::resolveSkillName;
  if (dataset == "spells") name = &wikiContext::resolveSpellName;
  if (dataset == "classes") name = &wikiContext::resolveClassName;
  if (dataset == "baseitems") name = &wikiContext::resolveBaseItemName;
  if (dataset == "racialtypes") name = &wikiContext::resolveRaceName;
  // An unknown dataset still gets a callable resolver, one that returns empty names, so callers
  // need no null test.
  if (name == nullptr) return [](const std::string&) { return std::string(); };
  // ctx is captured by reference, so the resolver must not outlive it.
  return [&ctx, name](const std::string& key) { return (ctx.*name)(key); };
}

std::string renderTemplateReference(const wikiContext& ctx, const wikiExprValue& value, std::string_view dataset) {
  Value scratch;
  return ctx.renderReference(value.asValue(scratch), wikiIDMapForDataset(ctx, dataset),
                             wikiNameResolverForDataset(ctx, dataset));
}

// Builds a wiki link from a key. The shown text is the row field named by label if there is one,
// else the label itself, else the key. With the label "Name" and a row whose Name is "Dodge", the
// link shows "Dodge".
std::string renderTemplateLink(const wikiContext& ctx, const wikiExprValue& value, std::string_view label,
                               const Value::Object* itemRow) {
  const std::string key = stringifyWikiTableValue(value);  // an HTML value's own text, else its text
  std::string text(label);
  if (itemRow != nullptr) {
    if (const Value* field = lookupField(*itemRow, label)) text = stringifyWikiTableValue(*field);
  }
  if (text.empty()) text = key;
  // Without a key there is nothing to link to, so the text stays plain. A key that may not be
  // referenced gives empty text instead, dropping the label too.
  if (key.empty()) return text;
  if (!ctx.canReferenceWikiKey(key)) return "";
  std::string target = ctx.publicWikiTargetForKey(key, text);
  if (target.empty()) target = key;
  return "[[" + target + "|" + text + "]]";
}

}  // namespace kilncraft::topdata
