// Merge rules for extracted GFF JSON sources, and the area comparison that
// ignores the root Version field.
#include <map>
#include <set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "gff/json.hpp"
#include "pipeline/extract.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// The first field labelled exactly `label`, or null.
template <class S>
auto gffField(S& s, std::string_view label) -> decltype(&s.Fields.front()) {
  for (auto& f : s.Fields) {
    if (f.Label == label) return &f;
  }
  return nullptr;
}

// Replaces the first field of the same label, or appends it.
void setGFFField(gff::Struct& s, gff::Field field) {
  // A replaced field keeps its place in the struct and a new label goes to the end. The field is
  // taken by value, so one passed from another document is copied and that document stays as it
  // was.
  if (gff::Field* f = gffField(s, field.Label)) {
    *f = std::move(field);
    return;
  }
  s.Fields.push_back(std::move(field));
}

// Unlike gffField, which stops at the first match, this erases every field with the label; a
// missing label changes nothing.
void removeRootField(gff::Struct& s, std::string_view label) {
  std::erase_if(s.Fields, [&](const gff::Field& f) { return f.Label == label; });
}

std::string typeName(const gff::Field& f) { return gff::String(f.Type); }

// The key text of a list element: its CExoString or ResRef field `keyField`,
// exactly as stored.
base::Result<std::string> gffStructKey(const gff::Struct& s, std::string_view keyField) {
  const gff::Field* f = gffField(s, keyField);
  if (f == nullptr) return Fail(Errorf("key field %q not found", keyField));
  // Both types give plain text, so a CExoString key in one version matches a ResRef key of the
  // same bytes in the other. Letter case counts.
  if (const auto* v = std::get_if<gff::StringValue>(&f->Value)) return v->value;
  if (const auto* v = std::get_if<gff::ResRefValue>(&f->Value)) return v->value;
  return Fail(Errorf("key field %q is %s, not ResRef or CExoString", keyField, typeName(*f)));
}

// The rule for `target`, or null when none applies.
base::Result<const project::ExtractGFFJSONMergeRule*> extractGFFJSONMergeRule(
    const project::Project& proj, const std::vector<project::ExtractGFFJSONMergeRule>& rules,
    const std::string& target) {
  auto rel = fp::Rel(fp::Clean(proj.SourceDir()), fp::Clean(target));
  if (!rel) return Fail(Errorf("resolve source-relative target %s: %w", target, rel.error()));
  const std::string slash = fp::ToSlash(*rel);
  // A target outside the source directory has no rule, which is no error. Only a whole ".."
  // component counts, so a file named "..x" is still inside.
  if (slash == ".." || slash.starts_with("../")) return nullptr;
  for (const auto& rule : rules) {
    // The equality test lets a rule name a file literally even when its name holds pattern
    // characters. Rules are tried in configured order, so a specific rule must stand before a
    // broader one.
    if (rule.Target == slash || fp::MatchPathPattern(slash, rule.Target)) return &rule;
  }
  return nullptr;
}

}  // namespace

base::Status setGFFIntField(gff::Struct& root, std::string_view label, int32_t value) {
  gff::Field* f = gffField(root, label);
  if (f == nullptr) return {};
  if (!std::holds_alternative<gff::IntValue>(f->Value)) {
    return Fail(Errorf("field %q is %s, not Int", label, typeName(*f)));
  }
  f->Value = gff::IntValue{value};
  return {};
}

base::Status mergeGFFListByKey(gff::Struct& extracted, const gff::Struct& existing,
                               const project::ExtractListMergeRule& rule) {
  const std::string& L = rule.Field;
  const std::string& K = rule.KeyField;
  gff::Field* target = gffField(extracted, L);
  if (target == nullptr) return Fail(Errorf("extracted field %q not found", L));
  auto* list = std::get_if<gff::ListValue>(&target->Value);
  if (list == nullptr) return Fail(Errorf("extracted field %q is %s, not List", L, typeName(*target)));
  const gff::Field* old = gffField(existing, L);
  // With no existing list there is no order to keep: the extracted list stays as it is, and its
  // keys are not checked.
  if (old == nullptr) return {};
  const auto* oldList = std::get_if<gff::ListValue>(&old->Value);
  if (oldList == nullptr) return Fail(Errorf("existing field %q is %s, not List", L, typeName(*old)));

  // For extracted keys a, b, c and existing keys c, x, a, this holds a=0, b=1, c=2. The existing
  // order places c and a, x is dropped, and b is appended: c, a, b.
  std::map<std::string, size_t> byKey;  // extracted key -> position
  std::vector<std::string> keys;
  for (size_t i = 0; i < list->value.size(); ++i) {
    auto key = gffStructKey(list->value[i], K);
    if (!key) return Fail(Errorf("extracted field %q: %w", L, key.error()));
    if (!byKey.emplace(*key, i).second) {
      return Fail(Errorf("extracted field %q has duplicate %s key %q", L, K, *key));
    }
    keys.push_back(std::move(*key));
  }
  std::vector<gff::Struct> merged;
  merged.reserve(list->value.size());
  std::vector<char> placed(list->value.size());
  for (const gff::Struct& e : oldList->value) {
    auto key = gffStructKey(e, K);
    if (!key) return Fail(Errorf("existing field %q: %w", L, key.error()));
    auto it = byKey.find(*key);
    if (it == byKey.end()) continue;  // gone from the archive
    // Only keys the archive still has get here, so a repeated key that is gone from the archive is
    // passed over above.
    if (placed[it->second]) return Fail(Errorf("existing field %q has duplicate %s key %q", L, K, *key));
    placed[it->second] = 1;
    // Copied, not moved: a later existing element can still fail the merge, and the extracted list
    // must then be whole.
    merged.push_back(list->value[it->second]);
  }
  for (size_t i = 0; i < list->value.size(); ++i) {
    if (!placed[i]) merged.push_back(std::move(list->value[i]));
  }
  // This overwrites the field that target and list point into, so neither may be used for the old
  // elements afterwards.
  setGFFField(extracted, gff::NewField(L, gff::ListValue{std::move(merged)}));
  return {};
}

base::Status mergeExtractedGFFJSON(const project::Project& proj,
                                   const std::vector<project::ExtractGFFJSONMergeRule>& rules,
                                   const std::string& target, gff::Document& doc, const base::HeldDir* root) {
  auto rule = extractGFFJSONMergeRule(proj, rules, target);
  if (!rule) return Fail(rule.error());
  if (*rule == nullptr) return {};
  const project::ExtractGFFJSONMergeRule& r = **rule;

  auto data = root != nullptr ? root->Read(target) : base::ReadFile(target);
  // A missing source is a first extraction: there is nothing to preserve or merge, but the set
  // fields below still apply.
  if (!data && !base::IsNotExist(data.error())) {
    return Fail(Errorf("read existing source %s: %w", target, data.error()));
  }
  if (data) {
    auto existing = gff::DocumentFromJSON(*data);
    if (!existing) return Fail(Errorf("parse existing source %s: %w", target, existing.error()));
    for (const std::string& label : r.PreserveFields) {
      // A field the archive lacks is added; one the existing source lacks keeps the archive's
      // value.
      if (const gff::Field* f = gffField(existing->Root, label)) setGFFField(doc.Root, *f);
    }
    for (const auto& lists : r.MergeLists) {
      if (auto st = mergeGFFListByKey(doc.Root, existing->Root, lists); !st) return st;
    }
  }
  // Runs last, so a set value wins over a preserved one: with 5 preserved and 7 configured, the
  // field ends as 7.
  for (const auto& set : r.SetFields) {
    if (auto st = setGFFIntField(doc.Root, set.Field, set.Value); !st) {
      return Fail(Errorf("set_fields on %s: %w", target, st.error()));
    }
  }
  return {};
}

bool areaGFFJSONEqualIgnoringRootVersion(std::string_view target, std::string_view existing,
                                         std::string_view updated) {
  if (!base::ToLower(fp::Base(target)).ends_with(".are.json")) return false;
  auto a = gff::DocumentFromJSON(existing);
  auto b = gff::DocumentFromJSON(updated);
  // Text that does not decode counts as different, even when both versions are the same bytes.
  if (!a || !b) return false;
  removeRootField(a->Root, "Version");
  removeRootField(b->Root, "Version");
  // Comparing the re-encoded documents keeps mere JSON whitespace from counting as a difference. A
  // Version field below the root still counts.
  auto ja = gff::MarshalJSON(*a);
  auto jb = gff::MarshalJSON(*b);
  return ja && jb && *ja == *jb;
}

}  // namespace kilncraft::pipeline
