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

// Runs a helper call once its arguments have been computed. callHelper looks the name up in one
// constant table, checks the argument count against it and passes the call to the function for the
// helper's group, which can then index the arguments without checking again. The value group works
// on the arguments, apart from a field lookup that goes back to the parser; the other two get the
// data context, and where needed the page row, from the parser. The enum, the table entry and the
// case in the group's function must agree for a helper to work.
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

// The largest size_t, used as a marker; callHelper tests for it before comparing against max.
constexpr size_t kAnyCount = static_cast<size_t>(-1);

// The helpers fall in three groups: those over the argument values alone,
// those that resolve references through the data context, and those that
// read the page's own row.
enum class helperGroup { Values, References, PageRow };

struct helperSpec {
  std::string_view name;
  helper id;
  helperGroup group;
  size_t min;
  size_t max;  // kAnyCount: no upper bound
  // Completes the message "<name> expects <phrase>", so it has to be kept in step with min and
  // max.
  std::string_view phrase;
};

// The array size must match the number of entries: too many do not compile, and too few leave
// blank entries at the end. A helper put in the wrong group is found here but ends as "unknown
// helper" in that group's switch.
constexpr std::array<helperSpec, 28> kHelpers{{
    {"eq", helper::Eq, helperGroup::Values, 2, 2, "2 arguments"},
    {"if", helper::If, helperGroup::Values, 3, 3, "3 arguments"},
    {"default", helper::Default, helperGroup::Values, 2, 2, "2 arguments"},
    {"nonzero", helper::Nonzero, helperGroup::Values, 1, 1, "1 argument"},
    {"present", helper::Present, helperGroup::Values, 1, 1, "1 argument"},
    {"all_present", helper::AllPresent, helperGroup::Values, 1, kAnyCount, "at least 1 argument"},
    {"any_present", helper::AnyPresent, helperGroup::Values, 1, kAnyCount, "at least 1 argument"},
    {"count", helper::Count, helperGroup::Values, 1, 1, "1 argument"},
    {"field", helper::Field, helperGroup::Values, 1, 1, "1 argument"},
    {"join", helper::Join, helperGroup::Values, 2, 2, "2 arguments"},
    {"range", helper::Range, helperGroup::Values, 2, 2, "2 arguments"},
    {"ordinal", helper::Ordinal, helperGroup::Values, 1, 1, "1 argument"},
    {"yes_no", helper::YesNo, helperGroup::Values, 1, 1, "1 argument"},
    {"text", helper::Text, helperGroup::References, 1, 1, "1 argument"},
    {"ability_name", helper::AbilityName, helperGroup::Values, 1, 1, "1 argument"},
    {"indefinite_article", helper::IndefiniteArticle, helperGroup::Values, 1, 1, "1 argument"},
    {"ref", helper::Ref, helperGroup::References, 2, 2, "2 arguments"},
    {"link", helper::Link, helperGroup::References, 1, 2, "1 or 2 arguments"},
    {"hidden_ref", helper::HiddenRef, helperGroup::References, 2, 2, "2 arguments"},
    {"all_hidden_refs", helper::AllHiddenRefs, helperGroup::References, 2, kAnyCount, "at least 2 arguments"},
    {"alignments", helper::Alignments, helperGroup::References, 1, 1, "1 argument"},
    {"class_bab", helper::ClassBAB, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"class_saves", helper::ClassSaves, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"class_proficiencies", helper::ClassProficiencies, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"class_selectable_feats", helper::ClassSelectableFeats, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"required_feats", helper::RequiredFeats, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"feat_prerequisites", helper::FeatPrerequisites, helperGroup::PageRow, 0, 0, "0 arguments"},
    {"ability_adjustments", helper::AbilityAdjustments, helperGroup::PageRow, 0, 0, "0 arguments"},
}};

// Names match exactly, including case. The pointer leads into the constant table and so stays
// valid.
const helperSpec* findHelper(std::string_view name) {
  for (const helperSpec& h : kHelpers) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// The list-of-values join: each element's text, empty ones dropped.
std::string joinValues(const Value::List& list, std::string_view sep) {
  // Follows the same rule as a list's own text but with a chosen separator: ["a", null, "b"] with
  // "/" gives "a/b".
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
  // Checked before the value and the context, so a wrong dataset name is reported even when there
  // is no data to look at.
  if (!isWikiVisibilityDataset(ds)) return base::Fail(base::Sprintf("unknown reference dataset %q", ds));
  // With no value or no data context nothing can be called hidden, so the answer is false rather
  // than an error.
  if (!presentWikiValue(value) || context_ == nullptr) return false;
  // Must be declared outside the call, because asValue may return a reference to it.
  Value scratch;
  const std::string key = resolveReferenceKey(value.asValue(scratch), wikiIDMapForDataset(*context_, ds));
  // The key must be the dataset name followed by a colon. The size test keeps key[ds.size()] in
  // range, and the colon test stops one dataset name from matching a longer one that begins with
  // it.
  if (!key.empty() && key.size() > ds.size() && key.starts_with(ds) && key[ds.size()] == ':') {
    return !context_->canReferenceWikiKey(key);
  }
  return true;  // a reference that leads nowhere counts as hidden
}

namespace {

// The helpers over the argument values alone ("field" resolves a name as a
// bare name is).
base::Result<wikiExprValue> valueHelper(wikiExprParser& parser, const helperSpec& h,
                                        std::vector<wikiExprValue>& args) {
  auto text = [&](size_t i) { return stringifyWikiTableValue(args[i]); };
  switch (h.id) {
    case helper::Eq:
      return wikiExprValue(text(0) == text(1));
    case helper::If:
      // Both branches were evaluated before the call, so an error in the branch not chosen still
      // fails the expression. The chosen one is moved out with its kind intact.
      return std::move(truthyWikiTableValue(args[0]) ? args[1] : args[2]);
    case helper::Default:
      // Decided by blank text, not by truth: 0 is kept because its text is "0", while false has no
      // text and gives way to the second argument.
      return std::move(base::IsBlank(text(0)) ? args[1] : args[0]);
    case helper::Nonzero:
      // The number only decides; the argument itself is returned, so its original text and kind
      // survive. Text that is no number counts as 0 and gives the empty text.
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
      // Lets an expression compute the name: field("SpellsPerDay" + 3) looks up SpellsPerDay3. The
      // parser's current leniency applies, so inside present(...) a missing name is absent.
      return parser.resolveField(text(0));
    case helper::Join: {
      const std::string sep = text(1);
      const wikiExprValue& v = args[0];
      // The two list kinds are stored differently and need separate joins. Anything else is a
      // single text, and the separator is ignored.
      if (v.kind() == wikiExprValue::Kind::TextList) return wikiExprValue(base::JoinStrings(v.texts(), sep));
      if (v.kind() == wikiExprValue::Kind::List) return wikiExprValue(joinValues(v.list(), sep));
      return wikiExprValue(text(0));
    }
    case helper::Range: {
      std::string a = text(0);
      const std::string b = text(1);
      // Half a range is not shown: with either end empty the result is empty. 0 has a text, so
      // range(0, 5) gives "0-5".
      if (a.empty() || b.empty()) return wikiExprValue("");
      return wikiExprValue(a + "-" + b);
    }
    case helper::Ordinal:
      // The argument goes through the number rule first, so text that is no number gives "0th".
      return wikiExprValue(ordinalWikiTableValue(numericWikiTableValue(args[0])));
    case helper::YesNo:
      return wikiExprValue(yesNoValue(text(0)));
    case helper::AbilityName:
      return wikiExprValue(wikiAbilityName(text(0)));
    case helper::IndefiniteArticle:
      return wikiExprValue(wikiIndefiniteArticle(text(0)));
    default:
      break;
  }
  return base::Fail(base::Sprintf("unknown helper %q", h.name));
}

// "link": "[[target]]" or "[[target|label]]", the key itself the target
// when it has no public one.
wikiExprValue linkHelper(const wikiContext* ctx, const std::string& key, const std::string* label) {
  // A null label means none was given, which differs from an empty one: the first gives "[[key]]",
  // the second "[[key|]]".
  const std::string text = label != nullptr ? *label : "";
  if (key.empty()) return wikiExprValue(text);
  // A key that may not be referenced gives nothing at all, not even its label. Without a context
  // the test is skipped and the key itself becomes the target.
  if (ctx != nullptr && !ctx->canReferenceWikiKey(key)) return wikiExprValue("");
  std::string target = ctx != nullptr ? ctx->publicWikiTargetForKey(key, text) : "";
  if (target.empty()) target = key;
  return wikiExprValue(label != nullptr ? "[[" + target + "|" + text + "]]" : "[[" + target + "]]");
}

// The helpers that resolve references and texts through the data context.
base::Result<wikiExprValue> referenceHelper(wikiExprParser& parser, const helperSpec& h,
                                            std::vector<wikiExprValue>& args) {
  auto text = [&](size_t i) { return stringifyWikiTableValue(args[i]); };
  const wikiContext* ctx = parser.context();
  switch (h.id) {
    case helper::Text: {
      if (ctx == nullptr) return wikiExprValue("");
      Value scratch;
      // asValue may fill scratch and return its address, so scratch has to last until
      // resolveTextValue returns.
      return wikiExprValue(ctx->resolveTextValue(&args[0].asValue(scratch)));
    }
    case helper::Ref:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(renderTemplateReference(*ctx, args[0], text(1)));
    case helper::Link: {
      const std::string key = text(0);
      if (args.size() != 2) return linkHelper(ctx, key, nullptr);
      const std::string label = text(1);
      return linkHelper(ctx, key, &label);
    }
    case helper::HiddenRef: {
      auto hidden = parser.hiddenWikiReference(args[0], text(1));
      if (!hidden) return base::Fail(hidden.error());
      return wikiExprValue(*hidden);
    }
    case helper::AllHiddenRefs: {
      // The last argument names the dataset for all the references before it; the minimum of two
      // arguments guarantees at least one reference.
      const std::string dataset = text(args.size() - 1);
      bool anyPresent = false;
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        // Absent references are skipped instead of counting as hidden or visible.
        if (!presentWikiValue(args[i])) continue;
        anyPresent = true;
        auto hidden = parser.hiddenWikiReference(args[i], dataset);
        if (!hidden) return base::Fail(hidden.error());
        // One visible reference settles the answer, and the remaining ones are not looked at.
        if (!*hidden) return wikiExprValue(false);
      }
      // False when every reference was absent, so an empty set does not count as all hidden.
      return wikiExprValue(anyPresent);
    }
    case helper::Alignments:
      if (ctx == nullptr) return wikiExprValue("");
      // The argument was parsed leniently, so a field that does not exist arrives here as an
      // absent value, not as an error.
      return formatWikiTemplateAlignments(ctx, args[0]);
    default:
      break;
  }
  return base::Fail(base::Sprintf("unknown helper %q", h.name));
}

// The helpers that read the page's own row.
base::Result<wikiExprValue> pageRowHelper(const wikiExprParser& parser, const helperSpec& h) {
  const wikiContext* ctx = parser.context();
  // Always the page's row, even when the expression is evaluated for another row, so these helpers
  // give the same facts throughout a page's tables.
  const Value::Object& row = parser.pageRow();
  switch (h.id) {
    case helper::ClassBAB:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(classBABLabel(stringValue(row, "AttackBonusTable")));
    case helper::ClassSaves:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(classSaveSummary(*ctx, row));
    case helper::ClassProficiencies:
      // An empty list rather than an empty text, so the result has the same kind with and without
      // a context.
      if (ctx == nullptr) return wikiExprValue(wikiTextList{});
      return wikiExprValue(classProficiencyLinks(*ctx, row));
    case helper::ClassSelectableFeats:
      if (ctx == nullptr) return wikiExprValue(wikiTextList{});
      return wikiExprValue(classSelectableFeatLinks(*ctx, row));
    case helper::RequiredFeats:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(ctx->renderReferenceList(ctx->wikiReqFeats(row)));
    case helper::FeatPrerequisites:
      if (ctx == nullptr) return wikiExprValue("");
      return wikiExprValue(ctx->renderFeatPrerequisites(row));
    case helper::AbilityAdjustments:
      // Needs only the row, so unlike its neighbours it has no test for a missing context.
      return wikiExprValue(formatAbilityAdjustments(row));
    default:
      break;
  }
  return base::Fail(base::Sprintf("unknown helper %q", h.name));
}

}  // namespace

base::Result<wikiExprValue> wikiExprParser::callHelper(std::string_view name, std::vector<wikiExprValue>& args) {
  const helperSpec* h = findHelper(name);
  if (h == nullptr) return base::Fail(base::Sprintf("unknown helper %q", name));
  // The group functions rely on this check when they read args[0] or args[1]; loosening a count in
  // the table means checking the sizes there.
  if (args.size() < h->min || (h->max != kAnyCount && args.size() > h->max)) {
    return base::Fail(std::string(h->name) + " expects " + std::string(h->phrase));
  }
  switch (h->group) {
    case helperGroup::Values: return valueHelper(*this, *h, args);
    case helperGroup::References: return referenceHelper(*this, *h, args);
    case helperGroup::PageRow: return pageRowHelper(*this, *h);
  }
  return base::Fail(base::Sprintf("unknown helper %q", name));
}

}  // namespace kilncraft::topdata
