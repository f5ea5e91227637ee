/*
 * Rewrites the shorthand an author may use in a row, "_tlk" texts and "inherit" with from/fields,
 * into ordinary column values. Two versions of the row travel together: `authored` is only read,
 * to learn what was written, while `row` is changed and returned. Texts are expanded first, then
 * inheritance, which fills fields the author left open with references to a parent row. The object
 * form of "inherit" (ref, with an optional field) is parsed here too, but expansion leaves it in
 * the row.
 */
#include "topdata/core/sugar.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/internal/authoring_sugar.hpp"
#include "topdata/core/internal/text_roles.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kMixedInheritance =
    "inherit cannot mix row sugar (from/fields) with object inheritance (ref)";

// The payload a "_tlk" role stands for, or an error text.
base::Result<Value> tlkRoleValue(const Value& v) {
  if (v.isString()) return Value(Value::Object{{"tlk", Value(Value::Object{{"text", v}})}});
  if (!v.isObject()) return base::Fail("must be a string or object");
  if (v.find("tlk") != nullptr) return v;
  return Value(Value::Object{{"tlk", v}});
}

// The text of `v` when it holds ":", else nothing.
const std::string* keyedText(const Value* v) {
  if (v == nullptr || !v->isString() || v->str().find(':') == std::string::npos) return nullptr;
  return &v->str();
}

}  // namespace

base::Result<Value::Object> expandRowAuthoringSugar(const std::vector<std::string>& columns,
                                                    const Value::Object& authored, Value::Object row,
                                                    const nativeDataset& dataset) {
  auto expanded = expandRowTLKSugar(columns, authored, std::move(row), dataset);
  if (!expanded) return expanded;
  // Inheritance runs on the row with its texts in place, so its "from" lookup and its test for
  // blank columns see them.
  return expandRowInheritanceSugar(columns, authored, std::move(*expanded), dataset);
}

base::Result<Value::Object> expandRowTLKSugar(const std::vector<std::string>& columns, const Value::Object& authored,
                                              Value::Object row, const nativeDataset& dataset) {
  const Value* tlk = findMember(authored, "_tlk");
  if (tlk == nullptr) return row;
  if (!tlk->isObject()) return base::Fail(base::Errorf("dataset %s: _tlk must be an object", dataset.Name));
  for (const auto& [role, v] : tlk->object()) {
    std::string lowered = base::ToLower(role);
    if (lowered != "name" && lowered != "description") {
      return base::Fail(base::Errorf("dataset %s: unsupported _tlk role %q", dataset.Name, role));
    }
    std::string column = columnForRole(columns, dataset.Spec, lowered);
    if (column.empty()) {
      return base::Fail(base::Errorf("dataset %s: _tlk.%s has no matching text column", dataset.Name, role));
    }
    // The clash is looked for in `authored`, because a canonical row has a member for each column,
    // written or not.
    if (findMember(authored, column) != nullptr) {
      return base::Fail(base::Errorf("dataset %s: cannot use _tlk.%s and field %s together", dataset.Name, role, column));
    }
    auto payload = tlkRoleValue(v);
    if (!payload) return base::Fail(base::Errorf("dataset %s: _tlk.%s must be a string or object", dataset.Name, role));
    row.insert_or_assign(std::move(column), std::move(*payload));
  }
  return row;
}

// Returns a spec with Present unset both when there is no "inherit" and when it is the "ref" form,
// which parseGenericInheritanceSpec handles. Mixing "from" and "ref" fails in either parser.
base::Result<rowInheritanceSpec> parseRowInheritanceSpec(const Value::Object& object) {
  const Value* inherit = findMember(object, "inherit");
  if (inherit == nullptr) return rowInheritanceSpec{};
  if (!inherit->isObject()) return base::Fail("inherit must be an object");
  const Value* from = inherit->find("from");
  // Tested before "from" is required, or the valid "ref" form would be refused for lacking it.
  if (inherit->find("ref") != nullptr) {
    if (from != nullptr) return base::Fail(std::string(kMixedInheritance));
    return rowInheritanceSpec{};
  }
  if (from == nullptr) return base::Fail("inherit.from is required");
  if (!from->isString() || base::IsBlank(from->str())) {
    return base::Fail("inherit.from must be a non-empty string");
  }
  const Value* fields = inherit->find("fields");
  if (fields == nullptr) return base::Fail("inherit.fields is required");
  if (!fields->isList() || fields->list().empty()) return base::Fail("inherit.fields must be a non-empty array");
  rowInheritanceSpec spec{from->str(), {}, true};
  std::vector<std::string> seen;
  for (const Value& f : fields->list()) {
    if (!f.isString() || base::IsBlank(f.str())) {
      return base::Fail("inherit.fields must contain non-empty strings");
    }
    // Repeats are found ignoring case and the first spelling is kept: ["Name", "NAME", "Icon"]
    // gives Name and Icon.
    std::string lower = base::ToLower(f.str());
    bool repeated = false;
    for (const auto& s : seen) repeated = repeated || s == lower;
    if (repeated) continue;
    seen.push_back(std::move(lower));
    spec.Fields.push_back(f.str());
  }
  return spec;
}

// The mirror of parseRowInheritanceSpec: here the "from" form yields a spec that is not present.
// An "inherit" with neither member is an error in both.
base::Result<genericInheritanceSpec> parseGenericInheritanceSpec(const Value::Object& object) {
  const Value* inherit = findMember(object, "inherit");
  if (inherit == nullptr) return genericInheritanceSpec{};
  if (!inherit->isObject()) return base::Fail("inherit must be an object");
  const Value* ref = inherit->find("ref");
  if (inherit->find("from") != nullptr) {
    if (ref != nullptr) return base::Fail(std::string(kMixedInheritance));
    return genericInheritanceSpec{};
  }
  if (ref == nullptr) return base::Fail("inherit.ref is required");
  if (!ref->isString() || base::IsBlank(ref->str())) return base::Fail("inherit.ref must be a non-empty string");
  // "ref" and "field" are trimmed, whereas the row form keeps its texts as written. Field stays
  // empty when not given.
  genericInheritanceSpec spec{std::string(base::TrimSpace(ref->str())), {}, true};
  if (const Value* field = inherit->find("field")) {
    if (!field->isString() || base::IsBlank(field->str())) {
      return base::Fail("inherit.field must be a non-empty string when present");
    }
    spec.Field = std::string(base::TrimSpace(field->str()));
  }
  return spec;
}

// Accepts "feat:x", {"id": "feat:x"} or {"ref": "feat:x"} and returns a copy of the key. A text
// without ":", such as "****", or a numeric id is refused.
base::Result<std::string> resolveInheritanceParentKey(const Value::Object& row, std::string_view from) {
  const Value* v = lookupField(row, from);
  if (v == nullptr) return base::Fail(base::Errorf("inherit.from field %q was not found on row", from));
  if (const std::string* key = keyedText(v)) return *key;
  if (v->isObject()) {
    if (const std::string* key = keyedText(v->find("id"))) return *key;
    // A "ref" beside a "field" names one value of another row, not the row itself, so it does not
    // count as a parent.
    if (v->find("field") == nullptr) {
      if (const std::string* key = keyedText(v->find("ref"))) return *key;
    }
  }
  return base::Fail(base::Errorf("inherit.from field %q must resolve to a keyed parent row reference", from));
}

// A column counts as written when `authored` holds it by name, holds it in another letter case, or
// has a "_tlk" role that maps to it. `column` must be in the column list's spelling, as the
// comparisons are exact.
bool rowFieldWasAuthored(const Value::Object& authored, const std::vector<std::string>& columns,
                         std::string_view column, const datasetTextSpec& spec) {
  if (findMember(authored, column) != nullptr) return true;
  for (const auto& [name, v] : authored) {
    if (auto idx = canonicalColumnIndex(columns, name); idx && columns[*idx] == column) return true;
  }
  const Value* tlk = findMember(authored, "_tlk");
  if (tlk == nullptr || !tlk->isObject()) return false;
  for (const auto& [role, v] : tlk->object()) {
    std::string lowered = base::ToLower(role);
    // Other roles are passed over here; expandRowTLKSugar is the one that reports them.
    if (lowered != "name" && lowered != "description") continue;
    if (columnForRole(columns, spec, lowered) == column) return true;
  }
  return false;
}

base::Result<Value::Object> expandRowInheritanceSugar(const std::vector<std::string>& columns,
                                                      const Value::Object& authored, Value::Object row,
                                                      const nativeDataset& dataset) {
  auto spec = parseRowInheritanceSpec(authored);
  if (!spec) return base::Fail(base::Errorf("dataset %s: %w", dataset.Name, spec.error()));
  if (!spec->Present) return row;
  // `from` is looked up in `row`, not `authored`, so the parent is read after canonicalisation and
  // text expansion.
  auto parent = resolveInheritanceParentKey(row, spec->From);
  if (!parent) return base::Fail(base::Errorf("dataset %s: %w", dataset.Name, parent.error()));
  // Only the from/fields form is removed; the "ref" form returned above with its "inherit" intact.
  row.erase("inherit");
  for (const auto& field : spec->Fields) {
    auto column = canonicalColumn(columns, field);
    if (!column) return base::Fail(base::Errorf("inherit field %q is not a known column", field));
    // An authored "****" blocks inheritance. `row` alone could not show this, since a column
    // nobody wrote holds the same text.
    if (rowFieldWasAuthored(authored, columns, *column, dataset.Spec)) continue;
    const Value* current = lookupField(row, *column);
    if (current != nullptr && !(current->isString() && current->str() == kNullCell)) continue;
    // Stores a reference, not the parent's value. With parent "feat:x" and field "icon" matching
    // column "ICON", the row gets ICON = {"ref": "feat:x", "field": "ICON"}.
    row.insert_or_assign(*column, Value(Value::Object{{"ref", *parent}, {"field", *column}}));
  }
  return row;
}

}  // namespace kilncraft::topdata
