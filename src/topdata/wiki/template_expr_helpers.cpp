// The named helpers of the wiki expression language: value tests and
// choices, text shaping, references and links to other rows, visibility
// tests of references, and the facts of the page's own row.
//
// Every argument arrives evaluated. Without a data context (a visibility
// condition being validated) the helpers that need one give the empty text
// or list ("ref", "text", "alignments", the "class_" helpers,
// "required_feats", "feat_prerequisites"); "link" and the hidden_ref
// helpers work without one.
#include <array>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_links.hpp"
#include "topdata/wiki/internal/visibility.hpp"

namespace kilncraft::topdata {

namespace {

enum class helper {
  Eq,
  If,
  Default,
  Nonzero,
  Present,
  AllPresent,
  AnyPresent,
  Count,
  Field,
  Join,
  Range,
  Ordinal,
  YesNo,
  Text,
  AbilityName,
  IndefiniteArticle,
  Ref,
  Link,
  HiddenRef,
  AllHiddenRefs,
  Alignments,
  ClassBAB,
  ClassSaves,
  ClassProficiencies,
  ClassSelectableFeats,
  RequiredFeats,
  FeatPrerequisites,
  AbilityAdjustments,
};

constexpr size_t kAnyCount = static_cast<size_t>(-1);

struct helperSpec {
  std::string_view name;
  helper id;
  size_t min;
  size_t max;  // kAnyCount: no upper bound
  std::string_view phrase;
};

constexpr std::array<helperSpec, 28> kHelpers{{
    {"eq", helper::Eq, 2, 2, "2 arguments"},
    {"if", helper::If, 3, 3, "3 arguments"},
    {"default", helper::Default, 2, 2, "2 arguments"},
    {"nonzero", helper::Nonzero, 1, 1, "1 argument"},
    {"present", helper::Present, 1, 1, "1 argument"},
    {"all_present", helper::AllPresent, 1, kAnyCount, "at least 1 argument"},
    {"any_present", helper::AnyPresent, 1, kAnyCount, "at least 1 argument"},
    {"count", helper::Count, 1, 1, "1 argument"},
    {"field", helper::Field, 1, 1, "1 argument"},
    {"join", helper::Join, 2, 2, "2 arguments"},
    {"range", helper::Range, 2, 2, "2 arguments"},
    {"ordinal", helper::Ordinal, 1, 1, "1 argument"},
    {"yes_no", helper::YesNo, 1, 1, "1 argument"},
    {"text", helper::Text, 1, 1, "1 argument"},
    {"ability_name", helper::AbilityName, 1, 1, "1 argument"},
    {"indefinite_article", helper::IndefiniteArticle, 1, 1, "1 argument"},
    {"ref", helper::Ref, 2, 2, "2 arguments"},
    {"link", helper::Link, 1, 2, "1 or 2 arguments"},
    {"hidden_ref", helper::HiddenRef, 2, 2, "2 arguments"},
    {"all_hidden_refs", helper::AllHiddenRefs, 2, kAnyCount, "at least 2 arguments"},
    {"alignments", helper::Alignments, 1, 1, "1 argument"},
    {"class_bab", helper::ClassBAB, 0, 0, "0 arguments"},
    {"class_saves", helper::ClassSaves, 0, 0, "0 arguments"},
    {"class_proficiencies", helper::ClassProficiencies, 0, 0, "0 arguments"},
    {"class_selectable_feats", helper::ClassSelectableFeats, 0, 0, "0 arguments"},
    {"required_feats", helper::RequiredFeats, 0, 0, "0 arguments"},
    {"feat_prerequisites", helper::FeatPrerequisites, 0, 0, "0 arguments"},
    {"ability_adjustments", helper::AbilityAdjustments, 0, 0, "0 arguments"},
}};

const helperSpec* findHelper(std::string_view name) {
  for (const helperSpec& h : kHelpers) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// The list-of-values join: each element's text, empty ones dropped.
std::string joinValues(const Value::List& list, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const Value& e : list) {
    std::string part = stringifyWikiTableValue(e);
    if (part.empty()) continue;
    if (!first) out.append(sep);
    out.append(part);
    first = false;
  }
  return out;
}

}  // namespace

base::Result<bool> wikiExprParser::hiddenWikiReference(const wikiExprValue& value, std::string_view dataset) {
  const std::string_view ds = base::TrimSpace(dataset);
  if (!isWikiVisibilityDataset(ds)) return base::Fail(base::Sprintf("unknown reference dataset %q", ds));
  if (!presentWikiValue(value) || context_ == nullptr) return false;
  Value scratch;
  const std::string key = resolveReferenceKey(value.asValue(scratch), wikiIDMapForDataset(*context_, ds));
  if (!key.empty() && key.size() > ds.size() && key.starts_with(ds) && key[ds.size()] == ':') {
    return !context_->canReferenceWikiKey(key);
  }
  return true;  // a reference that leads nowhere counts as hidden
}

base::Result<wikiExprValue> wikiExprParser::callHelper(std::string_view name, std::vector<wikiExprValue>& args) {
  const helperSpec* h = findHelper(name);
  if (h == nullptr) return base::Fail(base::Sprintf("unknown helper %q", name));
  if (args.size() < h->min || (h->max != kAnyCount && args.size() > h->max)) {
    return base::Fail(std::string(h->name) + " expects " + std::string(h->phrase));
  }
  auto text = [&](size_t i) { return stringifyWikiTableValue(args[i]); };
  const wikiContext* ctx = context_;
  switch (h->id) {
    case helper::Eq:
      return wikiExprValue(text(0) == text(1));
    case helper::If:
      return std::move(truthyWikiTableValue(args[0]) ? args[1] : args[2]);
    case helper::Default:
      return std::move(base::IsBlank(text(0)) ? args[1] : args[0]);
    case helper::Nonzero:
      if (numericWikiTableValue(args[0]) == 0) return wikiExprValue("");
      return std::move(args[0]);
    case helper::Present:
      return wikiExprValue(presentWikiValue(args[0]));
    case helper::AllPresent:
      for (const wikiExprValue& a : args) {
        if (!presentWikiValue(a)) return wikiExprValue(false);
      }
      return wikiExprValue(true);
    case helper::AnyPresent:
      for (const wikiExprValue& a : args) {
        if (presentWikiValue(a)) return wikiExprValue(true);
      }
      return wikiExprValue(false);
    case helper::Count:
      return wikiExprValue(countWikiTemplateValue(args[0]));
    case helper::Field:
      return resolveField(text(0));
    case helper::Join: {
      const std::string sep = text(1);
      const wikiExprValue& v = args[0];
      if (v.kind() == wikiExprValue::Kind::TextList) return wikiExprValue(base::JoinStrings(v.texts(), sep));
      if (v.kind() == wikiExprValue::Kind::List) return wikiExprValue(joinValues(v.list(), sep));
      return wikiExprValue(text(0));
    }
    case helper::Range: {
      std::string a = text(0);
      const std::string b = text(1);
      if (a.empty() || b.empty()) return wikiExprValue("");
      return wikiExprValue(a + "-" + b);
    }
    case helper::Ordinal:
      return wikiExprValue(ordinalWikiTableValue(numericWikiTableValue(args[0])));
    case helper::YesNo:
      return wikiExprValue(yesNoValue(text(0)));
    case helper::Text: {
      if (ctx == nullptr) return wikiExprValue("");
      Value scratch;
      return wikiExprValue(ctx->resolveTextValue(&args[0].asValue(scratch)));
    }
    case helper::AbilityName:
      return wikiExprValue(wikiAbilityName(text(0)));
    case helper::IndefiniteArticle:
      return wikiExprValue(wikiIndefiniteArticle(text(0)));
    case helper::Ref:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(renderTemplateReference(*ctx, args[0], text(1)));
    case helper::Link: {
      const std::string key = text(0);
      const bool labelled = args.size() == 2;
      const std::string label = labelled ? text(1) : "";
      if (key.empty()) return wikiExprValue(label);
      if (ctx != nullptr && !ctx->canReferenceWikiKey(key)) return wikiExprValue("");
      std::string target = ctx != nullptr ? ctx->publicWikiTargetForKey(key, label) : "";
      if (target.empty()) target = key;
      return wikiExprValue(labelled ? "[[" + target + "|" + label + "]]" : "[[" + target + "]]");
    }
    case helper::HiddenRef: {
      auto hidden = hiddenWikiReference(args[0], text(1));
      if (!hidden) return base::Fail(hidden.error());
      return wikiExprValue(*hidden);
    }
    case helper::AllHiddenRefs: {
      const std::string dataset = text(args.size() - 1);
      bool anyPresent = false;
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (!presentWikiValue(args[i])) continue;
        anyPresent = true;
        auto hidden = hiddenWikiReference(args[i], dataset);
        if (!hidden) return base::Fail(hidden.error());
        if (!*hidden) return wikiExprValue(false);
      }
      return wikiExprValue(anyPresent);
    }
    case helper::Alignments:
      if (ctx == nullptr) return wikiExprValue("");
      return formatWikiTemplateAlignments(ctx, args[0]);
    case helper::ClassBAB:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(classBABLabel(stringValue(pageRow(), "AttackBonusTable")));
    case helper::ClassSaves:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(classSaveSummary(*ctx, pageRow()));
    case helper::ClassProficiencies:
      if (ctx == nullptr) return wikiExprValue(wikiTextList{});
      return wikiExprValue(classProficiencyLinks(*ctx, pageRow()));
    case helper::ClassSelectableFeats:
      if (ctx == nullptr) return wikiExprValue(wikiTextList{});
      return wikiExprValue(classSelectableFeatLinks(*ctx, pageRow()));
    case helper::RequiredFeats:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(ctx->renderReferenceList(ctx->wikiReqFeats(pageRow())));
    case helper::FeatPrerequisites:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(ctx->renderFeatPrerequisites(pageRow()));
    case helper::AbilityAdjustments:
      return wikiExprValue(formatAbilityAdjustments(pageRow()));
  }
  return base::Fail(base::Sprintf("unknown helper %q", name));
}

}  // namespace kilncraft::topdata
